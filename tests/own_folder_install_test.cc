// The install step and a normal run over a %ProgramData%\Quilmor that is
// not the agent's own. On the simulated machine "made by a user" is a
// folder of another uid, or one whose mode lets others in (see the
// ownership model in sim_file_system.h).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "install_settings.h"
#include "report/cache_file.h"
#include "run_flow.h"
#include "support/fakes.h"
#include "support/machine_fixture.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "Zq9-secreto-de-la-flota";
constexpr const char* kQuilmor = "drive_c/ProgramData/Quilmor";
constexpr const char* kAside =
    "drive_c/ProgramData/Quilmor.20250314T092653Z.ajeno";

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class OwnFolderInstall : public ::testing::Test {
 protected:
  OwnFolderInstall()
      : fs_(testing::make_sim_file_system(dir_.str())),
        platform_(ports_.platform(*fs_)) {
    dir_.write("drive_c/ProgramData/.keep", "");
  }

  int install(std::vector<std::string> settings) {
    settings.insert(settings.begin(),
                    {"quilmor-agent.exe", "--install-settings"});
    return install_settings(platform_, settings);
  }
  fs::path at(const std::string& relative) const {
    return dir_.path() / relative;
  }
  // What a standard user leaves before the install: a folder of theirs
  // with a .env of their own lines in it.
  void plant_folder(mode_t mode, uid_t owner) {
    dir_.write(std::string(kQuilmor) + "/.env", "DB_HOST=servidor-del-usuario\n");
    dir_.write(std::string(kQuilmor) + "/cache/audit_1.json", "{}");
    ASSERT_EQ(::chown(at(kQuilmor).c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(at(kQuilmor).c_str(), mode), 0);
  }
  // Every file under the drive that holds the password, with its mode.
  void expect_password_private() const {
    for (const auto& entry : fs::recursive_directory_iterator(at("drive_c"))) {
      if (!entry.is_regular_file()) continue;
      if (read_all(entry.path()).find(kPassword) == std::string::npos) continue;
      EXPECT_EQ(mode_of(entry.path()) & 077, 0u) << entry.path();
      // Every folder on the way below ProgramData is the agent's, closed.
      for (fs::path folder = entry.path().parent_path();
           folder != at("drive_c/ProgramData"); folder = folder.parent_path()) {
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, ::geteuid()) << folder;
        EXPECT_EQ(info.st_mode & 077, 0u) << folder;
      }
    }
  }

  testing::TempDir dir_;
  testing::OfflinePorts ports_;
  std::unique_ptr<FileSystem> fs_;
  Platform platform_;
};

// Standard users may create folders in ProgramData. Whatever they left is
// moved aside, named, and the folder made anew before the password is
// written; their .env is neither read nor carried over.
TEST_F(OwnFolderInstall, AFolderAUserMadeIsMovedAsideBeforeAnySecret) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
  };
  // The process runs as root in CI: another uid is a user's folder.
  const uid_t user = ::geteuid() == 0 ? 1000 : ::geteuid();
  const Case cases[] = {
      {"world-writable", 0777, ::geteuid()},
      {"group-writable", 0775, ::geteuid()},
      {"a user's own, closed to others", 0700, user},
  };
  for (const Case& c : cases) {
    if (c.owner != ::geteuid() && ::geteuid() != 0) continue;  // needs chown
    SCOPED_TRACE(c.name);
    fs::remove_all(at("drive_c/ProgramData"));
    dir_.write("drive_c/ProgramData/.keep", "");
    ports_.console.stdout_text.clear();
    ports_.console.stderr_text.clear();
    plant_folder(c.mode, c.owner);

    ASSERT_EQ(install({"DB_HOST=db1", std::string("DB_PASSWORD=") + kPassword}),
              0)
        << ports_.console.stderr_text;
    EXPECT_NE(ports_.console.stderr_text.find(
                  "[!] La carpeta C:\\ProgramData\\Quilmor no era del agente ("),
              std::string::npos)
        << ports_.console.stderr_text;
    EXPECT_NE(ports_.console.stderr_text.find(
                  "apartada sin leer como "
                  "C:\\ProgramData\\Quilmor.20250314T092653Z.ajeno"),
              std::string::npos);
    // What the user left is aside, untouched; nothing of theirs is kept.
    EXPECT_EQ(read_all(at(std::string(kAside) + "/.env")),
              "DB_HOST=servidor-del-usuario\n");
    EXPECT_TRUE(fs::exists(at(std::string(kAside) + "/cache/audit_1.json")));
    EXPECT_EQ(read_all(at(std::string(kQuilmor) + "/.env")),
              std::string("DB_HOST=db1\nDB_PASSWORD=") + kPassword + "\n");
    EXPECT_FALSE(fs::exists(at(std::string(kQuilmor) + "/cache/audit_1.json")));
    // Made anew: the agent's, closed to everyone else.
    for (const char* folder : {"", "/logs", "/cache"}) {
      struct stat info {};
      ASSERT_EQ(::lstat(at(std::string(kQuilmor) + folder).c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, ::geteuid()) << folder;
      EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_EQ(mode_of(at(std::string(kQuilmor) + "/.env")) & 0777, 0600u);
    expect_password_private();
  }
}

// Inside a folder of the agent's own, a .env others could read (as the
// simulated machine's older installs wrote it) or a pipe in its place is
// moved aside unread; the pipe would have held the install for ever.
TEST_F(OwnFolderInstall, AnEnvThatIsNotTheAgentsIsNeverRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"readable by others",
       [](const fs::path& env) {
         std::ofstream(env) << "DB_HOST=leido\n";
         fs::permissions(env, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::others_read);
       }},
      {"a named pipe",
       [](const fs::path& env) { ASSERT_EQ(::mkfifo(env.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at("drive_c/ProgramData"));
    ASSERT_TRUE(fs::create_directories(at(kQuilmor)));
    fs::permissions(at(kQuilmor), fs::perms::owner_all);
    c.make(at(std::string(kQuilmor) + "/.env"));
    ports_.console.stdout_text.clear();
    ports_.console.stderr_text.clear();

    ASSERT_EQ(install({std::string("DB_PASSWORD=") + kPassword}), 0)
        << ports_.console.stderr_text;
    EXPECT_NE(ports_.console.stderr_text.find(
                  "[!] El archivo C:\\ProgramData\\Quilmor\\.env no era del "
                  "agente ("),
              std::string::npos)
        << ports_.console.stderr_text;
    EXPECT_EQ(read_all(at(std::string(kQuilmor) + "/.env")),
              std::string("DB_PASSWORD=") + kPassword + "\n");
    EXPECT_EQ(mode_of(at(std::string(kQuilmor) + "/.env")) & 0777, 0600u);
    EXPECT_TRUE(fs::exists(fs::symlink_status(
        at(std::string(kQuilmor) + "/.env.20250314T092653Z.ajeno"))));
    expect_password_private();
  }
}

// A link in the folder's place or in the .env's is neither followed nor
// moved: the step ends with status 4 and one line, and writes no setting
// anywhere.
TEST_F(OwnFolderInstall, ALinkInThePlaceOfTheFolderOrTheEnvWritesNothing) {
  struct Case {
    const char* name;
    const char* link;    // relative to the machine
    const char* target;  // what the link names, a folder of the user's
  };
  const Case cases[] = {
      {"the folder is a link", kQuilmor, "drive_c/Users/ana/trampa"},
      {"the .env is a link", "drive_c/ProgramData/Quilmor/.env",
       "drive_c/Users/ana/trampa/.env"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at("drive_c"));
    dir_.write("drive_c/ProgramData/.keep", "");
    dir_.write("drive_c/Users/ana/trampa/.env", "DB_HOST=del-usuario\n");
    if (std::string(c.link) != kQuilmor) {
      ASSERT_TRUE(fs::create_directories(at(kQuilmor)));
      fs::permissions(at(kQuilmor), fs::perms::owner_all);
    }
    fs::create_symlink(at(c.target), at(c.link));
    ports_.console.stdout_text.clear();
    ports_.console.stderr_text.clear();

    EXPECT_EQ(install({std::string("DB_PASSWORD=") + kPassword}), 4);
    EXPECT_NE(ports_.console.stderr_text.find(
                  "[X] No se escribe ningún ajuste: C:\\ProgramData\\Quilmor"),
              std::string::npos)
        << ports_.console.stderr_text;
    EXPECT_NE(ports_.console.stderr_text.find(
                  "es un enlace o una unión: no se sigue ni se aparta."),
              std::string::npos);
    EXPECT_TRUE(fs::is_symlink(at(c.link)));
    EXPECT_EQ(read_all(at("drive_c/Users/ana/trampa/.env")),
              "DB_HOST=del-usuario\n");
    for (const auto& entry : fs::recursive_directory_iterator(at("drive_c"))) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(read_all(entry.path()).find(kPassword), std::string::npos)
          << entry.path();
    }
  }
}

// A PC an older version set up over a folder a user made: the next normal
// run mends it before it logs or caches anything, and the report planted
// in the old cache is never in the queue.
TEST_F(OwnFolderInstall, ANormalRunHealsAnOlderInstallsFolder) {
  plant_folder(0777, ::geteuid());
  ports_.env.values.erase("DB_HOST");
  RunEnd end;
  const int status = run_agent(
      platform_, {"quilmor-agent.exe", "--no-clean", "--no-elevate"}, &end);
  EXPECT_EQ(status, 0) << ports_.console.stderr_text;
  const std::string moved =
      "[!] La carpeta C:\\ProgramData\\Quilmor no era del agente (otras "
      "cuentas tienen acceso): apartada sin leer como "
      "C:\\ProgramData\\Quilmor.20250314T092653Z.ajeno";
  EXPECT_NE(ports_.console.stderr_text.find(moved), std::string::npos)
      << ports_.console.stderr_text;
  // Named in the new log too, after the run's first line.
  const std::string log =
      read_all(at(std::string(kQuilmor) + "/logs/agent.log"));
  EXPECT_NE(log.find("err " + moved), std::string::npos) << log;
  EXPECT_LT(log.find("inicio de ejecución"), log.find(moved));
  EXPECT_EQ(mode_of(at(kQuilmor)) & 0777, 0700u);
  EXPECT_EQ(mode_of(at(std::string(kQuilmor) + "/cache")) & 0777, 0700u);
  // This run's report went to the new cache; the planted one stayed aside.
  const auto queue =
      list_cache_queue(*fs_, "C:\\ProgramData\\Quilmor\\cache");
  ASSERT_TRUE(queue.ok());
  ASSERT_EQ(queue->size(), 1u);
  EXPECT_NE(queue->front().name, "audit_1.json");
  EXPECT_TRUE(fs::exists(at(std::string(kAside) + "/cache/audit_1.json")));
  // A second run finds its own folder and says nothing about it.
  ports_.console.stdout_text.clear();
  ports_.console.stderr_text.clear();
  (void)run_agent(platform_,
                  {"quilmor-agent.exe", "--no-clean", "--no-elevate"}, &end);
  EXPECT_EQ(ports_.console.stderr_text.find("no era del agente"),
            std::string::npos)
      << ports_.console.stderr_text;
}

}  // namespace
}  // namespace quilmor
