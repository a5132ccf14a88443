/*
 * Checks what collect_hygiene measures on a fake machine built by MachineFixture: Windows.old,
 * system Temp, SoftwareDistribution, memory dumps, the recycle bin and hiberfil.sys, each walked
 * to its own depth, plus a reclaimable total. Each test lays out sized files through the `sized`
 * helper and then reads one HygieneInfo. Paths the fixture is told to deny, and a file standing
 * where a folder is expected, add nothing and do not stop the walk.
 */
#include "collector/hygiene/hygiene.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/machine_fixture.h"

namespace quilmor {
namespace {

// Owns one MachineFixture per test, so files from one test never appear in another.
class HygieneCollectorTest : public ::testing::Test {
 protected:
  // A sparse file of `size` bytes: large sizes cost no disk.
  void sized(const std::string& path, std::uint64_t size) {
    // The file is first made empty through the fixture so it exists at the mapped host path;
    // resize_file then gives it its length.
    m.file(path, "");
    std::filesystem::resize_file(m.host_path(path), size);
  }

  testing::MachineFixture m;
};

TEST_F(HygieneCollectorTest, NothingToMeasure) {
  // An untouched machine gives zero for every count and the total, and no last-cleanup date.
  const HygieneInfo h = collect_hygiene(m.platform());
  EXPECT_EQ(h.windows_old_bytes, 0u);
  EXPECT_EQ(h.softwaredistribution_bytes, 0u);
  EXPECT_EQ(h.temp_system_bytes, 0u);
  EXPECT_EQ(h.memory_dump_bytes, 0u);
  EXPECT_EQ(h.recycle_bin_bytes, 0u);
  EXPECT_EQ(h.hiberfil_bytes, 0u);
  EXPECT_EQ(h.total_reclaimable_bytes, 0u);
  EXPECT_EQ(h.last_cleanup_bytes, 0u);
  EXPECT_EQ(h.last_cleanup_files, 0u);
  EXPECT_FALSE(h.last_cleanup_date.has_value());
}

TEST_F(HygieneCollectorTest, EachFieldWithItsDepth) {
  // Windows.old and Temp at depth 4: the file of level 5 is not counted.
  std::string level = "";
  // At i = 1 the level is empty, so the first file sits directly in the folder with size 2 (and
  // 200 in Temp). Each round appends "\l2", "\l3" and so on, so the i = 5 file, 32 bytes (3200 in
  // Temp), lies five levels down and is left out: 2+4+8+16 = 30 and 200+400+800+1600 = 3000.
  for (int i = 1; i <= 5; ++i) {
    sized("C:\\Windows.old" + level + "\\f.bin", 1u << i);
    sized("C:\\Windows\\Temp" + level + "\\f.bin", 100u << i);
    level += "\\l" + std::to_string(i + 1);
  }
  // This file sits two folders below Download and still counts in full. The empty Minidump folder
  // adds nothing beside MEMORY.DMP.
  sized("C:\\Windows\\SoftwareDistribution\\Download\\a\\b.cab", 7000);
  sized("C:\\Windows\\MEMORY.DMP", 1073741824);
  m.folder("C:\\Windows\\Minidump");
  sized("C:\\hiberfil.sys", 6442450944);
  // Recycle bin at depth 3; a junction to a large folder is not followed.
  sized("C:\\$Recycle.Bin\\S-1-5-21\\$R1\\doc.txt", 50);
  // Four levels below $Recycle.Bin, one past the limit, so only the 50-byte doc.txt counts.
  sized("C:\\$Recycle.Bin\\S-1-5-21\\$R1\\deeper\\too-deep.txt", 60);
  sized("C:\\Big\\movie.mkv", 1u << 30);
  std::filesystem::create_directory_symlink(
      m.host_path("C:\\Big"), m.host_path("C:\\$Recycle.Bin\\S-1-5-21\\big"));
  // Runs once every file and the directory link exist, before collect_hygiene reads the machine.
  m.reload();

  const HygieneInfo h = collect_hygiene(m.platform());
  EXPECT_EQ(h.windows_old_bytes, 2u + 4 + 8 + 16);
  EXPECT_EQ(h.temp_system_bytes, 200u + 400 + 800 + 1600);
  EXPECT_EQ(h.softwaredistribution_bytes, 7000u);
  EXPECT_EQ(h.memory_dump_bytes, 1073741824u);
  EXPECT_EQ(h.recycle_bin_bytes, 50u);
  EXPECT_EQ(h.hiberfil_bytes, 6442450944u);
  // 30 + 3000 + 7000 + 1 GiB + 50. The 6 GiB hiberfil.sys is reported in its own field but kept
  // out of this sum.
  EXPECT_EQ(h.total_reclaimable_bytes,
            30u + 3000 + 7000 + 1073741824u + 50);  // hiberfil left out
}

// Minidump counts two levels: a.dmp (10) and sub\b.dmp (20) give 30, and sub\deeper\c.dmp (40) is
// left out. Temp keeps only the 3 bytes under "open". The total is 30 + 3 = 33.
TEST_F(HygieneCollectorTest, MinidumpsTwoLevelsAndUnreadableParts) {
  sized("C:\\Windows\\Minidump\\a.dmp", 10);
  sized("C:\\Windows\\Minidump\\sub\\b.dmp", 20);
  sized("C:\\Windows\\Minidump\\sub\\deeper\\c.dmp", 40);
  sized("C:\\Windows\\Temp\\closed\\x", 1000);
  sized("C:\\Windows\\Temp\\open\\y", 3);
  sized("C:\\Windows.old", 99);  // a file where a folder is expected
  // The denied folder is skipped as unreadable while its sibling "open" is still summed.
  m.set("deny",
        {{"paths", nlohmann::json::array({"C:\\Windows\\Temp\\closed"})}});
  const HygieneInfo h = collect_hygiene(m.platform());
  EXPECT_EQ(h.memory_dump_bytes, 30u);
  EXPECT_EQ(h.temp_system_bytes, 3u);
  EXPECT_EQ(h.windows_old_bytes, 0u);
  EXPECT_EQ(h.total_reclaimable_bytes, 33u);
}

}  // namespace
}  // namespace quilmor
