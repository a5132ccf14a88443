/*
 * Tests write_cache_file and list_cache_queue against a simulated Windows file system that lives
 * in a temporary folder, with offline ports supplying console, clock and environment. Each write
 * builds the file system, Platform and OwnFolders again from the same ports, so console text piles
 * up across writes until a test clears it. The tests pin several behaviours: the name built from
 * the clock's seconds, the numbered suffix used when that name is taken, and the one-line console
 * messages. They also check that links, pipes and folders at the target name are neither followed
 * nor replaced, and that folders open to others are moved aside once and made again with mode
 * 0700.
 */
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

// Shared setup for the cache tests: one temporary folder, one set of offline ports and one report
// reused by every write in a test.
class CacheFileTest : public ::testing::Test {
 protected:
  // The empty .keep gives the simulated C: drive a folder behind it. The hostname is non-ASCII to
  // show UTF-8 text reaches the file intact. The recovery key is set so tests can check it never
  // reaches disk.
  CacheFileTest() {
    dir_.write("drive_c/.keep", "");
    report_.agent_version = "1.0.0";
    report_.system.hostname = "PC-ÑANDÚ";
    report_.security.bitlocker_recovery_key = "111111-222222";
  }

  // Builds the file system, Platform and OwnFolders anew on each call, and reads quilmor_folder
  // from the environment at that moment, so a ProgramData value set between writes takes effect on
  // the next one.
  bool write() {
    const auto fs = testing::make_sim_file_system(dir_.str());
    Platform platform = ports_.platform(*fs);
    OwnFolders folders(*fs, ports_.console, ports_.clock,
                       quilmor_folder(ports_.env));
    return write_cache_file(platform, report_, folders);
  }

  // Holds the simulated drives: drive_c appears as C: and drive_d as D: in the printed paths.
  testing::TempDir dir_;
  // The console here records stdout_text and stderr_text, which the tests read and clear.
  testing::OfflinePorts ports_;
  AuditReport report_;
};

// The file name carries the offline clock's seconds. The file must hold exactly the pretty
// encoding, and the recovery key from the fixture must be absent.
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
  // D: needs a folder behind it, or the write fails as the next test shows.
  dir_.write("drive_d/.keep", "");
  ports_.env.values["ProgramData"] = "D:\\Data";
  write();
  EXPECT_EQ(ports_.console.stdout_text,
            "[+] Telemetría guardada en caché local: "
            "D:\\Data\\Quilmor\\cache\\audit_1741944413.json\n");
  EXPECT_TRUE(std::filesystem::exists(
      dir_.path() / "drive_d/Data/Quilmor/cache/audit_1741944413.json"));
}

// Three writes within one clock second: the first takes the bare name and the later ones take _1
// and _2. Each earlier file keeps its own hostname, which shows nothing was overwritten.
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
  // The success line names the file actually written, here the one with the last suffix.
  EXPECT_NE(ports_.console.stdout_text.find("audit_1741944413_2.json\n"),
            std::string::npos);
}

// A failure prints a single line on stderr and nothing on stdout. The text after the colon comes
// from the file system, here No such device for a drive with no folder.
TEST_F(CacheFileTest, FailuresAreOneErrorLine) {
  ports_.env.values["ProgramData"] = "D:\\Data";  // drive D has no folder
  write();
  EXPECT_EQ(ports_.console.stdout_text, "");
  EXPECT_EQ(ports_.console.stderr_text,
            "[X] Error guardando caché local: No such device\n");

  // Clears the first error so the second case's line is checked from the start of the text.
  ports_.console.stderr_text.clear();
  // A link in the cache folder's place is neither followed nor moved.
  dir_.write("drive_c/elsewhere/.keep", "");
  std::filesystem::create_directories(dir_.path() /
                                      "drive_c/ProgramData/Quilmor");
  std::filesystem::create_directory_symlink(
      dir_.path() / "drive_c/elsewhere",
      dir_.path() / "drive_c/ProgramData/Quilmor/cache");
  // With the setting gone, the cache root returns to C:\ProgramData, where the link now sits.
  ports_.env.values.erase("ProgramData");
  write();
  EXPECT_EQ(ports_.console.stdout_text, "");
  // rfind with start 0 tests only the prefix; the error text after it is not pinned.
  EXPECT_EQ(
      ports_.console.stderr_text.rfind("[X] Error guardando caché local: ", 0),
      0u);
}

// What sits at the cache file's name is never written through: a link
// (to another machine's report, or to nothing), a pipe, a folder. The
// report takes the next name.
TEST_F(CacheFileTest, AnEntryInTheWayIsNeitherReplacedNorWrittenThrough) {
  // Each case empties the cache folder and places one entry at the name the first write would
  // take. The report must then land under the _1 name, and the files outside must stay untouched.
  const auto cache = dir_.path() / "drive_c/ProgramData/Quilmor/cache";
  struct Case {
    const char* what;
    std::function<void()> place;
  };
  // Target of the first link; its text must survive every case.
  dir_.write("elsewhere/other.json", "another machine");
  const Case cases[] = {
      {"a link to a file",
       [&] {
         std::filesystem::create_symlink(dir_.path() / "elsewhere/other.json",
                                         cache / "audit_1741944413.json");
       }},
      {"a dangling link",
       [&] {
         // This link points at a file that does not exist, so writing through it would create
         // elsewhere/new.json.
         std::filesystem::create_symlink(dir_.path() / "elsewhere/new.json",
                                         cache / "audit_1741944413.json");
       }},
      {"a pipe",
       [&] {
         // On failure, ASSERT inside the lambda only returns from the lambda.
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
    // remove_all clears the previous case's entry and report, so each case starts from an empty
    // folder.
    std::filesystem::remove_all(cache);
    std::filesystem::create_directories(cache);
    c.place();
    ports_.console.stdout_text.clear();
    ports_.console.stderr_text.clear();
    // A blocked name is skipped rather than reported, so write still returns true.
    ASSERT_TRUE(write());
    EXPECT_EQ(ports_.console.stdout_text,
              "[+] Telemetría guardada en caché local: "
              "C:\\ProgramData\\Quilmor\\cache\\audit_1741944413_1.json\n");
    EXPECT_EQ(dir_.read("drive_c/ProgramData/Quilmor/cache/"
                        "audit_1741944413_1.json"),
              to_json_pretty(report_));
    // Neither the first link's target text nor a file at the dangling link's target may change or
    // appear.
    EXPECT_EQ(dir_.read("elsewhere/other.json"), "another machine");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "elsewhere/new.json"));
  }
}

// list_cache_queue lists plain files and links, flagging the links, a link to a folder included.
// It leaves a real folder out, and the expected order is by name.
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
  // The queue is asked for with a Windows path, which the simulated file system maps into drive_c.
  const auto queue = list_cache_queue(*fs, "C:\\ProgramData\\Quilmor\\cache");
  ASSERT_TRUE(queue.ok());
  std::vector<std::pair<std::string, bool>> seen;
  for (const CachedFile& file : *queue) seen.emplace_back(file.name, file.link);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"audit_10.json", true},
                      {"audit_20.json", false},
                      {"audit_30.json", true}}));
}

// The folders the agent makes are its own. One that others may change (an
// older install, a folder a user made first) is moved aside with what it
// holds, named once, and made anew: a report planted in it is never in the
// queue, and the new report goes to a folder that is the agent's own.
TEST_F(CacheFileTest, AFolderOthersMayChangeIsMovedAsideAndMadeAnew) {
  // The first write creates the root and cache folders, and both must end with mode 0700.
  ASSERT_TRUE(write());
  // Returns the permission bits of a path under the temporary folder. A failed stat is reported
  // with the path and leaves the zeroed struct, giving 0.
  const auto mode = [&](const std::string& relative) {
    struct stat info {};
    EXPECT_EQ(::stat((dir_.path() / relative).c_str(), &info), 0) << relative;
    return info.st_mode & 0777;
  };
  EXPECT_EQ(mode("drive_c/ProgramData/Quilmor"), 0700u);
  EXPECT_EQ(mode("drive_c/ProgramData/Quilmor/cache"), 0700u);
  EXPECT_EQ(ports_.console.stderr_text, "");

  struct Case {
    const char* name;
    const char* open_folder;  // the folder others may change
    mode_t mode;
    const char* aside;  // where it and its reports went
  };
  // The 0777 case opens the whole tree at the root; the 0775 case opens only the cache folder to
  // its group. The aside name adds a UTC stamp from the clock and the .ajeno suffix.
  const Case cases[] = {
      {"the root, open to everyone", "drive_c/ProgramData/Quilmor", 0777,
       "drive_c/ProgramData/Quilmor.20250314T092653Z.ajeno"},
      {"the cache folder, open to its group",
       "drive_c/ProgramData/Quilmor/cache", 0775,
       "drive_c/ProgramData/Quilmor/cache.20250314T092653Z.ajeno"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ports_.console.stderr_text.clear();
    // Rebuilds ProgramData with a planted report, sets both folders to 0700, then opens only the
    // case's folder, so exactly one folder is open to others.
    std::filesystem::remove_all(dir_.path() / "drive_c/ProgramData");
    dir_.write("drive_c/ProgramData/Quilmor/cache/audit_20.json", "planted");
    ::chmod((dir_.path() / "drive_c/ProgramData/Quilmor").c_str(), 0700);
    ::chmod((dir_.path() / "drive_c/ProgramData/Quilmor/cache").c_str(), 0700);
    ::chmod((dir_.path() / c.open_folder).c_str(), c.mode);
    // One OwnFolders is used for two writes, and a single stderr line shows the folder is moved
    // aside only once.
    const auto fs = testing::make_sim_file_system(dir_.str());
    Platform platform = ports_.platform(*fs);
    OwnFolders folders(*fs, ports_.console, ports_.clock,
                       quilmor_folder(ports_.env));
    ASSERT_TRUE(write_cache_file(platform, report_, folders));
    ASSERT_TRUE(write_cache_file(platform, report_, folders));
    // One line, naming the folder and where it went.
    std::string windows_open = std::string(c.open_folder).substr(8);
    std::string windows_aside = std::string(c.aside).substr(8);
    for (char& ch : windows_open) ch = ch == '/' ? '\\' : ch;
    for (char& ch : windows_aside) ch = ch == '/' ? '\\' : ch;
    EXPECT_EQ(ports_.console.stderr_text,
              "[!] La carpeta C:\\" + windows_open +
                  " no era del agente (otras cuentas tienen acceso): apartada "
                  "sin leer como C:\\" + windows_aside +
                  "; se crea de nuevo solo para los administradores y SYSTEM. "
                  "Lo que guardaba no se usa; cambie las contraseñas que "
                  "pudiera contener.\n");
    // After the move both folders exist again with mode 0700.
    EXPECT_EQ(mode("drive_c/ProgramData/Quilmor"), 0700u);
    EXPECT_EQ(mode("drive_c/ProgramData/Quilmor/cache"), 0700u);
    // The queue holds only the two new reports; the planted audit_20.json left with its folder.
    const auto queue =
        list_cache_queue(*fs, "C:\\ProgramData\\Quilmor\\cache");
    ASSERT_TRUE(queue.ok());
    std::vector<std::string> names;
    for (const CachedFile& file : *queue) names.push_back(file.name);
    EXPECT_EQ(names, (std::vector<std::string>{"audit_1741944413.json",
                                               "audit_1741944413_1.json"}));
    // When the root was moved, the planted file sits in the cache folder inside it; when only the
    // cache folder was moved, it sits directly inside.
    const std::string planted =
        std::string(c.aside) +
        (std::string(c.aside).find("cache.") == std::string::npos
             ? "/cache/audit_20.json"
             : "/audit_20.json");
    EXPECT_EQ(dir_.read(planted), "planted");
  }
}

}  // namespace
}  // namespace quilmor
