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
  auto ana = fs.open_folder("C:\\Users\\ana\\");
  ASSERT_TRUE(ana.ok()) << ana.error().message;
  EXPECT_EQ(ana.value()->list().error().kind, ErrorKind::kAccessDenied);

  auto temp = fs.open_folder("c:\\windows\\TEMP");
  ASSERT_TRUE(temp.ok()) << temp.error().message;
  Folder& folder = *temp.value();
  const auto always = [](const DirectoryEntry&) { return true; };
  EXPECT_EQ(folder.delete_file_if("a.tmp", always).error().kind,
            ErrorKind::kAccessDenied);
  EXPECT_TRUE(
      std::filesystem::exists(dir_.path() / "drive_c/Windows/Temp/a.tmp"));
  EXPECT_FALSE(folder.remove_folder("sub").ok());  // not empty
  // A folder and a link are no files: refused before any deletion.
  EXPECT_EQ(folder.delete_file_if("sub", always).error().kind,
            ErrorKind::kInvalid);
  EXPECT_EQ(folder.delete_file_if("link", always).error().kind,
            ErrorKind::kInvalid);
  EXPECT_EQ(folder.remove_folder("link").error().kind, ErrorKind::kInvalid);
  auto sub = folder.open_folder("SUB");
  ASSERT_TRUE(sub.ok());
  const auto deleted = sub.value()->delete_file_if("b.log", always);
  ASSERT_TRUE(deleted.ok());
  EXPECT_TRUE(deleted->deleted);
  ASSERT_TRUE(folder.remove_folder("sub").ok());
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(
      dir_.path() / "drive_c/Windows/Temp/link")));
  EXPECT_TRUE(
      std::filesystem::exists(dir_.path() / "drive_c/Users/ana/NTUSER.DAT"));
  // Entries are named by the path the folder was opened with (the drive
  // letter in capitals).
  using Op = sim::FileAccess::Operation;
  const std::vector<sim::FileAccess> expected = {
      {Op::kDelete, "C:\\windows\\TEMP\\a.tmp", false},
      {Op::kRemove, "C:\\windows\\TEMP\\sub", false},
      {Op::kRemove, "C:\\windows\\TEMP\\link", false},
      {Op::kDelete, "C:\\windows\\TEMP\\SUB\\b.log", true},
      {Op::kRemove, "C:\\windows\\TEMP\\sub", true},
  };
  EXPECT_EQ(fs.access_log(), expected);
}

// Every way a path can lead elsewhere than it says is refused by
// open_folder, whichever component it is.
TEST_F(SimFileSystemTest, OpenFolderRefusesLinksNamesAndFilesOnTheWay) {
  dir_.write("drive_c/odd\\name/x", "");
  std::filesystem::create_directory_symlink(dir_.path() / "drive_c/Users",
                                            dir_.path() / "drive_c/Jump");
  sim::SimFileSystem fs(profile_);
  struct Case {
    const char* path;
    ErrorKind kind;
  };
  for (const Case& c : std::vector<Case>{
           {"C:\\Windows\\Temp\\link", ErrorKind::kInvalid},
           {"C:\\Windows\\Temp\\link\\NTUSER.DAT", ErrorKind::kInvalid},
           {"C:\\Jump\\ana", ErrorKind::kInvalid},
           {"C:\\Windows\\..\\Users", ErrorKind::kInvalid},
           {"C:\\Windows\\Temp\\a.tmp", ErrorKind::kInvalid},
           {"C:\\Windows\\Te:mp", ErrorKind::kInvalid},
           {"C:\\missing", ErrorKind::kNotFound},
           {"E:\\", ErrorKind::kNotFound},
           {"Windows\\Temp", ErrorKind::kInvalid},
       }) {
    SCOPED_TRACE(c.path);
    const auto opened = fs.open_folder(c.path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, c.kind) << opened.error().message;
  }
  // A host name NTFS could not hold is not listed; ordinary ones are.
  auto root = fs.open_folder("C:\\");
  ASSERT_TRUE(root.ok());
  const auto listed = root.value()->list();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(entry(*listed, "odd\\name"), nullptr);
  EXPECT_NE(entry(*listed, "Windows"), nullptr);
  EXPECT_EQ(root.value()->open_folder("odd\\name").error().kind,
            ErrorKind::kInvalid);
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
