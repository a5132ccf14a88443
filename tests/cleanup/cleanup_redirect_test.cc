// The cleanup runs as SYSTEM among folders that users own. Each case here
// is what a standard user of the PC can do to steer it elsewhere: a
// junction on the way to a target, a folder of theirs swapped for a
// junction while the walk is under way (at every step of it, through the
// simulated file system's step hook), and a tree deep enough to exhaust a
// recursive walk's stack. None may delete anything outside the targets.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "cleanup/cleanup.h"
#include "support/capture_console.h"
#include "support/machine_fixture.h"

namespace quilmor {
namespace {

namespace fs = std::filesystem;

// What must survive every case: an application's folder, old and .tmp
// files included.
const std::vector<std::string> kVictims = {
    "C:\\Program Files\\App\\app.exe",
    "C:\\Program Files\\App\\setup.tmp",
    "C:\\Program Files\\App\\data\\victim.dat",
};

class Redirect {
 public:
  Redirect() {
    m.set("now_utc", "2024-03-21T12:00:00Z");
    for (const std::string& victim : kVictims) junk(victim, "-30d");
  }

  void junk(const std::string& path, const std::string& age) {
    m.file(path, "content of " + path);
    m.file_time(path, age);
  }
  // The user's own folder replaced by a junction to `target`.
  void make_link(const std::string& path, const std::string& target) {
    fs::create_directories(fs::path(m.host_path(path)).parent_path());
    fs::create_directory_symlink(m.host_path(target), m.host_path(path));
  }
  // Where the walk already removed the folder, the junction takes its
  // place all the same.
  void swap_for_link(const std::string& path, const std::string& target) {
    std::error_code ignored;
    fs::rename(m.host_path(path), m.host_path(path) + ".moved", ignored);
    fs::create_directory_symlink(m.host_path(target), m.host_path(path),
                                 ignored);
  }
  CleanReport clean(bool dry_run = false) {
    Platform platform = testing::with_console(m.platform(), console);
    return run_cleanup(platform, "MANUAL_CLI", dry_run);
  }
  void expect_victims_intact() {
    for (const std::string& victim : kVictims) {
      std::ifstream in(m.host_path(victim), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(text, "content of " + victim) << victim;
    }
  }

  testing::MachineFixture m;
  testing::CaptureConsole console;
};

TEST(CleanupRedirect, AJunctionOnTheWayToAUsersTempLeadsNowhere) {
  for (const char* linked :
       {"C:\\Users\\eve\\AppData\\Local\\Temp", "C:\\Users\\eve\\AppData",
        "C:\\Users\\eve\\AppData\\Local"}) {
    SCOPED_TRACE(linked);
    Redirect r;
    r.junk("C:\\Users\\ana\\AppData\\Local\\Temp\\mine.tmp", "-1m");
    r.m.folder("C:\\Users\\eve");
    r.make_link(linked, "C:\\Program Files\\App");
    const CleanReport report = r.clean();
    r.expect_victims_intact();
    // The neighbour's own temporary file still goes.
    EXPECT_EQ(r.m.access_log(),
              std::vector<std::string>{
                  "delete C:\\Users\\ana\\AppData\\Local\\Temp\\mine.tmp: ok"});
    EXPECT_EQ(report.files_deleted, 1u);
  }
}

TEST(CleanupRedirect, AJunctionAsATargetOrOnItsWayIsRefused) {
  for (const char* linked :
       {"C:\\Windows\\Temp", "C:\\$Recycle.Bin", "C:\\Windows\\Logs\\CBS",
        "C:\\Windows\\Minidump", "C:\\Windows\\SoftwareDistribution"}) {
    SCOPED_TRACE(linked);
    Redirect r;
    r.make_link(linked, "C:\\Program Files\\App");
    (void)r.clean();
    r.expect_victims_intact();
    EXPECT_TRUE(r.m.access_log().empty());
  }
}

// A folder the user owns inside a target, with decoys of the victims'
// names (so any age check made by name is made on the decoy), renamed away
// and replaced by a junction to the victims at one step of the walk.
struct Swappable {
  const char* folder;  // the user's folder
  const char* decoy;   // a decoy inside it, named like a victim
};
const Swappable kSwappable[] = {
    {"C:\\Windows\\Temp\\x", "C:\\Windows\\Temp\\x\\app.exe"},
    {"C:\\$Recycle.Bin\\S-1-5-21-7", "C:\\$Recycle.Bin\\S-1-5-21-7\\app.exe"},
    {"C:\\FOUND.018", "C:\\FOUND.018\\setup.tmp"},
    {"C:\\Users\\eve\\AppData\\Local\\Temp\\x",
     "C:\\Users\\eve\\AppData\\Local\\Temp\\x\\app.exe"},
    {"C:\\Users\\eve\\AppData\\Local\\Temp",
     "C:\\Users\\eve\\AppData\\Local\\Temp\\app.exe"},
};

void prepare(Redirect& r, const Swappable& s) {
  r.junk(s.decoy, "-30d");
  r.junk(std::string(s.folder) + "\\setup.tmp", "-30d");
  r.junk(std::string(s.folder) + "\\data\\victim.dat", "-30d");
}

TEST(CleanupRedirect, AFolderSwappedForAJunctionAtAnyStepLeadsNowhere) {
  for (const Swappable& s : kSwappable) {
    SCOPED_TRACE(s.folder);
    // Every step of an undisturbed run, in order.
    std::vector<std::pair<std::string, std::string>> steps;
    {
      Redirect r;
      prepare(r, s);
      r.m.on_step([&](std::string_view step, const std::string& path) {
        steps.emplace_back(std::string(step), path);
      });
      (void)r.clean();
    }
    ASSERT_GE(steps.size(), 4u);
    for (std::size_t at = 0; at < steps.size(); ++at) {
      SCOPED_TRACE(steps[at].first + " " + steps[at].second);
      Redirect r;
      prepare(r, s);
      std::size_t seen = 0;
      r.m.on_step([&](std::string_view, const std::string&) {
        if (seen++ == at) r.swap_for_link(s.folder, "C:\\Program Files\\App");
      });
      (void)r.clean();
      r.expect_victims_intact();
    }
  }
}

// mkdir -p of `levels` nested folders named "d" below `top`, through
// descriptors: the whole path is far beyond what one path call accepts.
void deep_tree(const std::string& top, int levels,
               const std::vector<std::pair<int, std::string>>& files) {
  int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  for (int level = 1; level <= levels; ++level) {
    ASSERT_EQ(::mkdirat(folder, "d", 0755), 0) << level;
    const int inner = ::openat(folder, "d", O_RDONLY | O_DIRECTORY);
    ::close(folder);
    ASSERT_GE(inner, 0);
    folder = inner;
    for (const auto& [at, name] : files) {
      if (at != level) continue;
      const int file = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(file, 0);
      ::close(file);
    }
  }
  ::close(folder);
}

bool exists_at_depth(const std::string& top, int level,
                     const std::string& name) {
  int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 1; i <= level && folder >= 0; ++i) {
    const int inner = ::openat(folder, "d", O_RDONLY | O_DIRECTORY);
    ::close(folder);
    folder = inner;
  }
  if (folder < 0) return false;
  struct stat info {};
  const bool found = ::fstatat(folder, name.c_str(), &info, 0) == 0;
  ::close(folder);
  return found;
}

TEST(CleanupRedirect, TenThousandLevelsOnASmallStackEndWithOneWarning) {
  Redirect r;
  r.m.folder("C:\\Windows\\Temp");
  const std::string top = r.m.host_path("C:\\Windows\\Temp");
  deep_tree(top, 10'000,
            {{100, "shallow.tmp"},
             {512, "deepest.tmp"},
             {600, "deep.tmp"},
             {10'000, "bottom.tmp"}});
  // A quarter of a MiB of stack: a walk that recursed would need many.
  struct Run {
    Redirect* redirect;
    CleanReport report;
  } run{&r, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  auto* job = static_cast<Run*>(argument);
                  job->report = job->redirect->clean();
                  return nullptr;
                },
                &run),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);

  EXPECT_EQ(run.report.files_deleted, 2u);
  EXPECT_FALSE(exists_at_depth(top, 100, "shallow.tmp"));
  EXPECT_FALSE(exists_at_depth(top, 512, "deepest.tmp"));
  EXPECT_TRUE(exists_at_depth(top, 600, "deep.tmp"));
  EXPECT_TRUE(exists_at_depth(top, 10'000, "bottom.tmp"));
  EXPECT_EQ(
      r.console.stderr_text,
      "[!] Limpieza: carpetas a más de 512 niveles de profundidad "
      "omitidas (C:\\Windows\\Temp" +
          [] {
            std::string path;
            for (int i = 0; i < 512; ++i) path += "\\d";
            return path;
          }() +
          ").\n");
}

}  // namespace
}  // namespace quilmor
