#include "report/cache_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/machine_fixture.h"
#include "report/report_json.h"
#include "support/capture_console.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

class CacheFileTest : public ::testing::Test {
 protected:
  CacheFileTest() {
    dir_.write("drive_c/.keep", "");
    report_.agent_version = "1.0.0";
    report_.system.hostname = "PC-ÑANDÚ";
    report_.security.bitlocker_recovery_key = "111111-222222";
  }

  bool write() {
    const auto fs = testing::make_sim_file_system(dir_.str());
    Platform platform = ports_.platform(*fs);
    OwnFolders folders(*fs, ports_.console, quilmor_folder(ports_.env));
    return write_cache_file(platform, report_, folders);
  }

  testing::TempDir dir_;
  testing::OfflinePorts ports_;
  AuditReport report_;
};

TEST_F(CacheFileTest, WritesThePrettyReportUnderProgramData) {
  write();
  EXPECT_EQ(ports_.console.stdout_text,
            "[+] Telemetría guardada en caché local: "
            "C:\\ProgramData\\Quilmor\\cache\\audit_1741944413.json\n");
  EXPECT_EQ(ports_.console.stderr_text, "");
  const std::string text =
      dir_.read("drive_c/ProgramData/Quilmor/cache/audit_1741944413.json");
  EXPECT_EQ(text, to_json_pretty(report_));  // no final line feed
  EXPECT_EQ(text.find("111111-222222"), std::string::npos);
}

TEST_F(CacheFileTest, ProgramDataSettingChoosesTheFolder) {
  dir_.write("drive_d/.keep", "");
  ports_.env.values["ProgramData"] = "D:\\Data";
  write();
  EXPECT_EQ(ports_.console.stdout_text,
            "[+] Telemetría guardada en caché local: "
            "D:\\Data\\Quilmor\\cache\\audit_1741944413.json\n");
  EXPECT_TRUE(std::filesystem::exists(
      dir_.path() / "drive_d/Data/Quilmor/cache/audit_1741944413.json"));
}

TEST_F(CacheFileTest, RunsInTheSameSecondNeverOverwrite) {
  write();
  report_.system.hostname = "SECOND";
  write();
  report_.system.hostname = "THIRD";
  write();
  const std::string folder = "drive_c/ProgramData/Quilmor/cache/";
  EXPECT_NE(dir_.read(folder + "audit_1741944413.json").find("PC-ÑANDÚ"),
            std::string::npos);
  EXPECT_NE(dir_.read(folder + "audit_1741944413_1.json").find("SECOND"),
            std::string::npos);
  EXPECT_NE(dir_.read(folder + "audit_1741944413_2.json").find("THIRD"),
            std::string::npos);
  EXPECT_NE(ports_.console.stdout_text.find("audit_1741944413_2.json\n"),
            std::string::npos);
}

TEST_F(CacheFileTest, FailuresAreOneErrorLine) {
  ports_.env.values["ProgramData"] = "D:\\Data";  // drive D has no folder
  write();
  EXPECT_EQ(ports_.console.stdout_text, "");
  EXPECT_EQ(ports_.console.stderr_text,
            "[X] Error guardando caché local: No such device\n");

  ports_.console.stderr_text.clear();
  dir_.write("drive_c/ProgramData/Quilmor/cache", "a file, not a folder");
  ports_.env.values.erase("ProgramData");
  write();
  EXPECT_EQ(ports_.console.stdout_text, "");
  EXPECT_EQ(
      ports_.console.stderr_text.rfind("[X] Error guardando caché local: ", 0),
      0u);
}

// What sits at the cache file's name is never written through: a link
// (to another machine's report, or to nothing), a pipe, a folder. The
// report takes the next name.
TEST_F(CacheFileTest, AnEntryInTheWayIsNeitherReplacedNorWrittenThrough) {
  const auto cache = dir_.path() / "drive_c/ProgramData/Quilmor/cache";
  struct Case {
    const char* what;
    std::function<void()> place;
  };
  dir_.write("elsewhere/other.json", "another machine");
  const Case cases[] = {
      {"a link to a file",
       [&] {
         std::filesystem::create_symlink(dir_.path() / "elsewhere/other.json",
                                         cache / "audit_1741944413.json");
       }},
      {"a dangling link",
       [&] {
         std::filesystem::create_symlink(dir_.path() / "elsewhere/new.json",
                                         cache / "audit_1741944413.json");
       }},
      {"a pipe",
       [&] {
         ASSERT_EQ(::mkfifo((cache / "audit_1741944413.json").c_str(), 0644),
                   0);
       }},
      {"a folder",
       [&] {
         std::filesystem::create_directories(cache / "audit_1741944413.json");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(cache);
    std::filesystem::create_directories(cache);
    c.place();
    ports_.console.stdout_text.clear();
    ports_.console.stderr_text.clear();
    ASSERT_TRUE(write());
    EXPECT_EQ(ports_.console.stdout_text,
              "[+] Telemetría guardada en caché local: "
              "C:\\ProgramData\\Quilmor\\cache\\audit_1741944413_1.json\n");
    EXPECT_EQ(dir_.read("drive_c/ProgramData/Quilmor/cache/"
                        "audit_1741944413_1.json"),
              to_json_pretty(report_));
    EXPECT_EQ(dir_.read("elsewhere/other.json"), "another machine");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "elsewhere/new.json"));
  }
}

TEST_F(CacheFileTest, TheQueueMarksLinksAndLeavesFoldersOut) {
  const auto cache = dir_.path() / "drive_c/ProgramData/Quilmor/cache";
  dir_.write("drive_c/ProgramData/Quilmor/cache/audit_20.json", "{}");
  dir_.write("elsewhere/other.json", "{}");
  std::filesystem::create_symlink(dir_.path() / "elsewhere/other.json",
                                  cache / "audit_10.json");
  std::filesystem::create_directory_symlink(dir_.path() / "elsewhere",
                                            cache / "audit_30.json");
  std::filesystem::create_directories(cache / "audit_40.json");
  const auto fs = testing::make_sim_file_system(dir_.str());
  const auto queue = list_cache_queue(*fs, "C:\\ProgramData\\Quilmor\\cache");
  ASSERT_TRUE(queue.ok());
  std::vector<std::pair<std::string, bool>> seen;
  for (const CachedFile& file : *queue) seen.emplace_back(file.name, file.link);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"audit_10.json", true},
                      {"audit_20.json", false},
                      {"audit_30.json", true}}));
}

// The folders the agent makes are its own; one that users may write to is
// named once per run, and still used.
TEST_F(CacheFileTest, TheCacheFolderIsPrivateAndAnOpenOneIsNamedOnce) {
  ASSERT_TRUE(write());
  const auto mode = [&](const char* relative) {
    struct stat info {};
    EXPECT_EQ(::stat((dir_.path() / relative).c_str(), &info), 0);
    return info.st_mode & 0777;
  };
  EXPECT_EQ(mode("drive_c/ProgramData/Quilmor"), 0700u);
  EXPECT_EQ(mode("drive_c/ProgramData/Quilmor/cache"), 0700u);
  EXPECT_EQ(ports_.console.stderr_text, "");

  ::chmod((dir_.path() / "drive_c/ProgramData/Quilmor").c_str(), 0777);
  ::chmod((dir_.path() / "drive_c/ProgramData/Quilmor/cache").c_str(), 0775);
  const auto fs = testing::make_sim_file_system(dir_.str());
  Platform platform = ports_.platform(*fs);
  OwnFolders folders(*fs, ports_.console, quilmor_folder(ports_.env));
  ASSERT_TRUE(write_cache_file(platform, report_, folders));
  ASSERT_TRUE(write_cache_file(platform, report_, folders));
  folders.check("C:\\ProgramData\\Quilmor\\CACHE\\");
  EXPECT_EQ(ports_.console.stderr_text,
            writable_folder_warning("C:\\ProgramData\\Quilmor") + "\n" +
                writable_folder_warning("C:\\ProgramData\\Quilmor\\cache") +
                "\n");
  EXPECT_EQ(writable_folder_warning("C:\\ProgramData\\Quilmor"),
            "[!] La carpeta C:\\ProgramData\\Quilmor del agente admite "
            "cambios de usuarios sin privilegios de administrador: sus "
            "archivos podrían ser alterados. Restrinja sus permisos a los "
            "administradores y SYSTEM.");
  // Still used: both reports were written.
  EXPECT_TRUE(std::filesystem::exists(
      dir_.path() /
      "drive_c/ProgramData/Quilmor/cache/audit_1741944413_2.json"));
}

}  // namespace
}  // namespace quilmor
