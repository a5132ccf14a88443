#include "cleanup/cleanup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/capture_console.h"
#include "support/machine_fixture.h"

namespace quilmor {
namespace {

using Log = std::vector<std::string>;

// The host lists folders in no fixed order; tests compare the calls made.
Log sorted(Log log) {
  std::sort(log.begin(), log.end());
  return log;
}

class CleanupTest : public ::testing::Test {
 protected:
  CleanupTest() { m.set("now_utc", "2024-03-21T12:00:00Z"); }

  // A file of `size` bytes written `age` before now ("-3h", "+1d").
  void junk(const std::string& path, std::size_t size, const std::string& age) {
    m.file(path, std::string(size, 'x'));
    m.file_time(path, age);
  }
  // A symbolic link on the host: listed as a reparse point with the
  // name-surrogate bit, as junctions and symlinks are on Windows.
  void link(const std::string& path, const std::string& target) {
    std::filesystem::create_directories(
        std::filesystem::path(m.host_path(path)).parent_path());
    std::filesystem::create_symlink(m.host_path(target), m.host_path(path));
    m.reload();
  }
  bool exists(const std::string& path) {
    return std::filesystem::exists(
        std::filesystem::symlink_status(m.host_path(path)));
  }
  CleanReport clean(bool dry_run = false) {
    Platform platform = testing::with_console(m.platform(), console);
    return run_cleanup(platform, "MANUAL_CLI", dry_run);
  }

  testing::MachineFixture m;
  testing::CaptureConsole console;
};

TEST_F(CleanupTest, TemporaryFoldersByExtensionAndAge) {
  junk("C:\\Windows\\Temp\\a.tmp", 10, "-1m");
  junk("C:\\Windows\\Temp\\b.log", 20, "-1m");
  junk("C:\\Windows\\Temp\\c.log", 40, "-3h");
  junk("C:\\Windows\\Temp\\.tmp", 80, "-1m");    // no extension: too young
  junk("C:\\Windows\\Temp\\D.TMP", 160, "+1d");  // .tmp goes at any time
  junk("C:\\Windows\\Temp\\future.log", 320, "+300d");
  junk("C:\\Windows\\Temp\\old\\deep\\x.dat", 640, "-5h");
  junk("C:\\Windows\\Temp\\young\\y.dat", 1280, "-5m");
  const CleanReport r = clean();
  EXPECT_EQ(sorted(m.access_log()),
            sorted({"delete C:\\Windows\\Temp\\a.tmp: ok",
                    "delete C:\\Windows\\Temp\\c.log: ok",
                    "delete C:\\Windows\\Temp\\D.TMP: ok",
                    "delete C:\\Windows\\Temp\\old\\deep\\x.dat: ok",
                    "remove C:\\Windows\\Temp\\old\\deep: ok",
                    "remove C:\\Windows\\Temp\\old: ok"}));
  EXPECT_EQ(r.tmp_bytes, 10u + 40 + 160 + 640);
  EXPECT_EQ(r.files_deleted, 4u);
  EXPECT_EQ(r.bytes_freed, r.tmp_bytes);
  EXPECT_TRUE(exists("C:\\Windows\\Temp\\young\\y.dat"));
  EXPECT_TRUE(exists("C:\\Windows\\Temp\\.tmp"));
  EXPECT_TRUE(exists("C:\\Windows\\Temp"));  // a step's folder stays
}

TEST_F(CleanupTest, UserTemporaryFoldersButNotThroughJunctions) {
  junk("C:\\Users\\ana\\AppData\\Local\\Temp\\x.tmp", 3, "-1m");
  junk("C:\\Users\\Default\\AppData\\Local\\Temp\\old.txt", 5, "-1d");
  junk("C:\\Users\\ana\\Documents\\keep.tmp", 7, "-9d");  // outside Temp
  m.file("C:\\Users\\desktop.ini", "not a profile");
  // The Default User junction is passed over: the folder it names is
  // listed beside it and swept once.
  link("C:\\Users\\Default User", "C:\\Users\\Default");
  const CleanReport dry = clean(true);
  EXPECT_EQ(dry.tmp_bytes, 3u + 5);
  EXPECT_EQ(dry.files_deleted, 2u);
  EXPECT_TRUE(m.access_log().empty());
  const CleanReport r = clean();
  EXPECT_EQ(r.tmp_bytes, 8u);
  EXPECT_EQ(r.files_deleted, 2u);
  EXPECT_EQ(sorted(m.access_log()),
            sorted({"delete C:\\Users\\ana\\AppData\\Local\\Temp\\x.tmp: ok",
                    "delete "
                    "C:\\Users\\Default\\AppData\\Local\\Temp\\old.txt: ok"}));
  EXPECT_TRUE(exists("C:\\Users\\ana\\Documents\\keep.tmp"));
  EXPECT_TRUE(exists("C:\\Users\\Default User"));
}

TEST_F(CleanupTest, CheckDiskFragmentsAtTheRoot) {
  junk("C:\\FOUND.000\\FILE0000.CHK", 100, "-1m");
  junk("C:\\FOUND.000\\sub\\FILE0001.CHK", 200, "-1m");  // not entered
  junk("C:\\found.001\\anything", 300, "+1d");
  junk("C:\\scan.CHK", 400, "-1m");
  junk("C:\\notes.chk.txt", 500, "-9d");
  junk("C:\\Data\\lost.chk", 600, "-9d");  // not at the root
  m.folder("C:\\FOUND");
  // A link at the root is never followed, even with a check-disk name.
  link("C:\\FOUND.999", "C:\\Data");
  link("C:\\link.chk", "C:\\notes.chk.txt");
  const CleanReport r = clean();
  EXPECT_EQ(sorted(m.access_log()),
            sorted({"delete C:\\FOUND.000\\FILE0000.CHK: ok",
                    "delete C:\\found.001\\anything: ok",
                    "remove C:\\found.001: ok", "delete C:\\scan.CHK: ok"}));
  EXPECT_EQ(r.chk_bytes, 800u);
  EXPECT_EQ(r.files_deleted, 3u);
  EXPECT_TRUE(exists("C:\\FOUND.000\\sub\\FILE0001.CHK"));
  EXPECT_TRUE(exists("C:\\Data\\lost.chk"));
}

TEST_F(CleanupTest, ServicingLogsAWeekOld) {
  junk("C:\\Windows\\Logs\\CBS\\CBS.log", 1, "-8d");
  junk("C:\\Windows\\Logs\\CBS\\CbsOld.log", 2, "-6d");
  junk("C:\\Windows\\Logs\\CBS\\CbsPersist_20240101.cab", 4, "-30d");
  junk("C:\\Windows\\Logs\\CBS\\CbsPersist_20240102", 8, "-30d");
  junk("C:\\Windows\\Logs\\CBS\\notes.txt", 16, "-30d");
  junk("C:\\Windows\\Logs\\CBS\\sub\\old.log", 32, "-30d");  // not entered
  junk("C:\\Windows\\Logs\\DISM\\dism.LOG", 64, "-7d");
  junk("C:\\Windows\\Logs\\DISM\\next.log", 128, "+8d");
  const CleanReport r = clean();
  EXPECT_EQ(
      sorted(m.access_log()),
      sorted({"delete C:\\Windows\\Logs\\CBS\\CBS.log: ok",
              "delete C:\\Windows\\Logs\\CBS\\CbsPersist_20240101.cab: ok",
              "delete C:\\Windows\\Logs\\CBS\\CbsPersist_20240102: ok",
              "delete C:\\Windows\\Logs\\DISM\\dism.LOG: ok"}));
  EXPECT_EQ(r.log_bytes, 1u + 4 + 8 + 64);
}

TEST_F(CleanupTest, UpdateCacheDumpsAndRecycleBinGoWhole) {
  junk("C:\\Windows\\SoftwareDistribution\\Download\\abc\\pkg.cab", 1000,
       "+1d");
  junk("C:\\Windows\\SoftwareDistribution\\Download\\x", 2000, "-1m");
  junk("C:\\Windows\\MEMORY.DMP", 3000, "-1m");
  junk("C:\\Windows\\Minidump\\032124-01.dmp", 4000, "-1m");
  junk("C:\\$Recycle.Bin\\S-1-5-21-1\\$RABC.docx", 5000, "-1m");
  junk("C:\\Projects\\big.iso", 6000, "-90d");
  link("C:\\$Recycle.Bin\\S-1-5-21-2", "C:\\Projects");
  const CleanReport r = clean();
  EXPECT_EQ(
      sorted(m.access_log()),
      sorted({"delete "
              "C:\\Windows\\SoftwareDistribution\\Download\\abc\\pkg.cab: ok",
              "remove C:\\Windows\\SoftwareDistribution\\Download\\abc: ok",
              "delete C:\\Windows\\SoftwareDistribution\\Download\\x: ok",
              "delete C:\\Windows\\MEMORY.DMP: ok",
              "delete C:\\Windows\\Minidump\\032124-01.dmp: ok",
              "delete C:\\$Recycle.Bin\\S-1-5-21-1\\$RABC.docx: ok",
              "remove C:\\$Recycle.Bin\\S-1-5-21-1: ok"}));
  EXPECT_EQ(r.swdist_bytes, 3000u);
  EXPECT_EQ(r.dumps_bytes, 7000u);
  EXPECT_EQ(r.recycle_bin_bytes, 5000u);
  EXPECT_EQ(r.bytes_freed, 15000u);
  EXPECT_EQ(r.files_deleted, 5u);
  EXPECT_TRUE(exists("C:\\Projects\\big.iso"));
  EXPECT_TRUE(exists("C:\\$Recycle.Bin\\S-1-5-21-2"));
  EXPECT_TRUE(exists("C:\\Windows\\Minidump"));
}

TEST_F(CleanupTest, DeniedFilesAndFoldersStayUncounted) {
  junk("C:\\Windows\\Temp\\locked.tmp", 10, "-1m");
  junk("C:\\Windows\\Temp\\free.tmp", 20, "-1m");
  junk("C:\\Windows\\Temp\\closed\\inside.tmp", 40, "-1m");
  junk("C:\\Windows\\Temp\\open\\inside.tmp", 80, "-1m");
  junk("C:\\Windows\\MEMORY.DMP", 160, "-1m");
  m.set("deny",
        {{"delete", nlohmann::json::array({"C:\\Windows\\Temp\\locked.tmp",
                                           "C:\\Windows\\MEMORY.DMP"})},
         {"paths", nlohmann::json::array({"C:\\Windows\\Temp\\closed"})}});
  const CleanReport r = clean();
  EXPECT_EQ(sorted(m.access_log()),
            sorted({"delete C:\\Windows\\Temp\\locked.tmp: failed",
                    "delete C:\\Windows\\Temp\\free.tmp: ok",
                    // Unlisted, it may still be empty: removal is tried.
                    "remove C:\\Windows\\Temp\\closed: failed",
                    "delete C:\\Windows\\Temp\\open\\inside.tmp: ok",
                    "remove C:\\Windows\\Temp\\open: ok",
                    "delete C:\\Windows\\MEMORY.DMP: failed"}));
  EXPECT_EQ(r.tmp_bytes, 100u);
  EXPECT_EQ(r.dumps_bytes, 0u);
  EXPECT_EQ(r.files_deleted, 2u);
}

TEST_F(CleanupTest, DryRunCountsAndTouchesNothing) {
  junk("C:\\Windows\\Temp\\a\\b.tmp", 1073741824 / 4096, "-1m");
  junk("C:\\FOUND.002\\FILE0000.CHK", 7, "-1m");
  junk("C:\\Windows\\Logs\\CBS\\CBS.log", 9, "-8d");
  const CleanReport dry = clean(true);
  EXPECT_TRUE(m.access_log().empty());
  EXPECT_TRUE(exists("C:\\FOUND.002\\FILE0000.CHK"));
  const CleanReport real = clean();
  EXPECT_EQ(m.access_log().size(), 5u);  // three files, two emptied folders
  for (const auto& [a, b] : {std::pair{dry.tmp_bytes, real.tmp_bytes},
                             {dry.chk_bytes, real.chk_bytes},
                             {dry.log_bytes, real.log_bytes},
                             {dry.bytes_freed, real.bytes_freed},
                             {std::uint64_t{dry.files_deleted},
                              std::uint64_t{real.files_deleted}}}) {
    EXPECT_EQ(a, b);
  }
  EXPECT_EQ(real.bytes_freed, 262144u + 7 + 9);
}

TEST_F(CleanupTest, StartAndEndLinesAroundNothingElse) {
  CleanReport r = clean();
  EXPECT_EQ(r.run_mode, "MANUAL_CLI");
  EXPECT_EQ(r.bytes_freed, 0u);
  EXPECT_EQ(console.stdout_text,
            "[*] Iniciando proceso de higiene y depuración de archivos basura "
            "(.tmp, .chk, .log)...\n"
            "[✓] Higiene al día: No se encontraron archivos temporales "
            "huérfanos.\n");
  console.stdout_text.clear();
  // .tmp files go at any age: no write time needed.
  m.file("C:\\Windows\\Temp\\a.tmp", "");  // a zero-byte file
  r = clean();
  EXPECT_EQ(r.files_deleted, 1u);
  EXPECT_NE(console.stdout_text.find("[✓] Higiene al día"), std::string::npos);
  console.stdout_text.clear();
  m.file("C:\\Windows\\Temp\\b.tmp", "12345");
  r = clean();
  EXPECT_EQ(console.stdout_text.substr(console.stdout_text.find('\n') + 1),
            "[✓] Limpieza completada: 0.00 GB liberados (1 archivos "
            "eliminados en " +
                std::to_string(r.duration_ms) + " ms).\n");
  EXPECT_TRUE(console.stderr_text.empty());
}

}  // namespace
}  // namespace quilmor
