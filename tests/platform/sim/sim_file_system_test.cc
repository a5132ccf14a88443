#include "platform/sim/sim_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"

namespace quilmor {
namespace {

class SimFileSystemTest : public ::testing::Test {
 protected:
  SimFileSystemTest() {
    profile_.root = dir_.str();
    profile_.drives['C'] = "drive_c";
    profile_.drives['E'] = "drive_e";  // no folder: a missing drive
    dir_.write("drive_c/Windows/Temp/a.tmp", "12345");
    dir_.write("drive_c/Windows/Temp/sub/b.log", "");
    dir_.write("drive_c/Users/ana/NTUSER.DAT", "x");
    std::filesystem::create_directory_symlink(
        dir_.path() / "drive_c/Users/ana",
        dir_.path() / "drive_c/Windows/Temp/link");
  }

  const DirectoryEntry* entry(const std::vector<DirectoryEntry>& entries,
                              const std::string& name) {
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const auto& e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
  }

  testing::TempDir dir_;
  sim::MachineProfile profile_;
};

TEST_F(SimFileSystemTest, ListingReportsKindsSizesTimesAndLinks) {
  sim::SimFileSystem fs(profile_);
  const auto listed = fs.list_directory("c:\\windows\\TEMP\\");
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  EXPECT_EQ(listed->size(), 3u);
  const DirectoryEntry* file = entry(*listed, "a.tmp");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size, 5u);
  EXPECT_EQ(file->attributes & file_attribute::kDirectory, 0u);
  // A file written now is dated after 2020 in 100-ns units since 1601.
  EXPECT_GT(file->write_time, 132'223'104'000'000'000u);
  EXPECT_EQ(entry(*listed, "sub")->attributes, file_attribute::kDirectory);
  const DirectoryEntry* link = entry(*listed, "link");
  ASSERT_NE(link, nullptr);
  EXPECT_NE(link->attributes & file_attribute::kReparsePoint, 0u);
  EXPECT_NE(link->reparse_tag & kReparseTagNameSurrogate, 0u);
  EXPECT_FALSE(fs.list_directory("C:\\nowhere").ok());
  EXPECT_EQ(fs.list_directory("E:\\").error().kind, ErrorKind::kNotFound);
}

TEST_F(SimFileSystemTest,
       DenialsRefuseListingAndDeletionAndDeletionsAreRecorded) {
  profile_.denied_paths = {"C:\\Users\\ana"};
  profile_.denied_deletes = {"c:/windows/temp/A.TMP"};
  sim::SimFileSystem fs(profile_);
  EXPECT_EQ(fs.list_directory("C:\\Users\\ana\\").error().kind,
            ErrorKind::kAccessDenied);
  EXPECT_EQ(fs.delete_file("C:\\Windows\\Temp\\a.tmp").error().kind,
            ErrorKind::kAccessDenied);
  EXPECT_TRUE(
      std::filesystem::exists(dir_.path() / "drive_c/Windows/Temp/a.tmp"));

  EXPECT_FALSE(
      fs.remove_directory("C:\\Windows\\Temp\\sub").ok());      // not empty
  EXPECT_FALSE(fs.delete_file("C:\\Windows\\Temp\\sub").ok());  // a folder
  ASSERT_TRUE(fs.delete_file("C:\\Windows\\Temp\\sub\\b.log").ok());
  ASSERT_TRUE(fs.remove_directory("C:\\Windows\\Temp\\sub").ok());
  ASSERT_TRUE(fs.delete_file("C:\\Windows\\Temp\\link").ok());  // the link only
  EXPECT_TRUE(
      std::filesystem::exists(dir_.path() / "drive_c/Users/ana/NTUSER.DAT"));
  using Op = sim::FileAccess::Operation;
  const std::vector<sim::FileAccess> expected = {
      {Op::kDelete, "C:\\Windows\\Temp\\a.tmp", false},
      {Op::kRemove, "C:\\Windows\\Temp\\sub", false},
      {Op::kDelete, "C:\\Windows\\Temp\\sub", false},
      {Op::kDelete, "C:\\Windows\\Temp\\sub\\b.log", true},
      {Op::kRemove, "C:\\Windows\\Temp\\sub", true},
      {Op::kDelete, "C:\\Windows\\Temp\\link", true},
  };
  EXPECT_EQ(fs.access_log(), expected);
}

TEST_F(SimFileSystemTest, DeclaredLinkTagsAndExamineDenials) {
  profile_.link_tags = {{"C:\\Windows\\Temp\\sub", 0x8000'0017u},
                        {"c:\\windows\\temp\\A.TMP", 0xA000'0003u}};
  profile_.denied_examine = {"C:\\Windows\\Temp"};
  sim::SimFileSystem fs(profile_);
  const auto listed = fs.list_directory("C:\\Windows\\Temp");
  ASSERT_TRUE(listed.ok());
  // A reparse point without the name-surrogate bit is still a folder.
  const DirectoryEntry* sub = entry(*listed, "sub");
  EXPECT_EQ(sub->attributes,
            file_attribute::kDirectory | file_attribute::kReparsePoint);
  EXPECT_EQ(sub->reparse_tag, 0x8000'0017u);
  const DirectoryEntry* file = entry(*listed, "a.tmp");
  EXPECT_EQ(file->reparse_tag, 0xA000'0003u);
  EXPECT_EQ(fs.metadata("C:\\Windows\\temp").error().kind,
            ErrorKind::kAccessDenied);
  EXPECT_TRUE(fs.metadata("C:\\Windows\\Temp\\a.tmp").ok());
}

}  // namespace
}  // namespace quilmor
