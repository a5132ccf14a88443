// FileSystem port: what every backend must answer for files and folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "contract/backend.h"

namespace quilmor::contract {
namespace {

class FileSystemContract : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = make_backend({});
    root_ = backend_->scratch();
  }
  FileSystem& fs() { return backend_->platform().fs; }
  std::string at(const std::string& relative) {
    return root_ + "\\" + relative;
  }

  const DirectoryEntry* find(const std::vector<DirectoryEntry>& entries,
                             const std::string& name) {
    const auto it =
        std::find_if(entries.begin(), entries.end(),
                     [&](const DirectoryEntry& e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
  }

  std::unique_ptr<Backend> backend_;
  std::string root_;
};

TEST_F(FileSystemContract, CreatesNestedFoldersAndAcceptsExistingOnes) {
  ASSERT_TRUE(fs().create_directories(at("a\\b\\c")).ok());
  EXPECT_TRUE(fs().create_directories(at("a\\b\\c")).ok());
  const auto meta = fs().metadata(at("a\\b"));
  ASSERT_TRUE(meta.ok());
  EXPECT_TRUE(meta->is_directory);
}

TEST_F(FileSystemContract, CreateDirectoriesFailsOverAFile) {
  ASSERT_TRUE(fs().write_new_file(at("plain"), "x").ok());
  EXPECT_FALSE(fs().create_directories(at("plain")).ok());
  EXPECT_FALSE(fs().create_directories(at("plain\\below")).ok());
}

TEST_F(FileSystemContract, WritesNewFilesOnceAndReadsThemBack) {
  const std::string data("bytes \xC3\xA9\0 and more\r\n", 19);
  ASSERT_TRUE(fs().write_new_file(at("f.txt"), data).ok());
  const Status again = fs().write_new_file(at("f.txt"), "other");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, ErrorKind::kAlreadyExists);
  const auto read = fs().read_file(at("f.txt"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, data);
  const auto meta = fs().metadata(at("f.txt"));
  ASSERT_TRUE(meta.ok());
  EXPECT_FALSE(meta->is_directory);
  EXPECT_EQ(meta->size, data.size());
}

TEST_F(FileSystemContract, AppendCreatesTheFileThenAddsAtItsEnd) {
  ASSERT_TRUE(fs().append_file(at("log.txt"), "first\r\n").ok());
  ASSERT_TRUE(fs().append_file(at("log.txt"), "").ok());
  ASSERT_TRUE(fs().append_file(at("log.txt"), "second \xC3\xA9\r\n").ok());
  const auto read = fs().read_file(at("log.txt"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "first\r\nsecond \xC3\xA9\r\n");
  EXPECT_FALSE(fs().append_file(at("missing\\log.txt"), "x").ok());
  ASSERT_TRUE(fs().create_directories(at("folder")).ok());
  EXPECT_FALSE(fs().append_file(at("folder"), "x").ok());
}

TEST_F(FileSystemContract, RenameReplacesTheTargetAndReportsAMissingSource) {
  ASSERT_TRUE(fs().write_new_file(at("a.log"), "new").ok());
  ASSERT_TRUE(fs().write_new_file(at("b.log"), "old").ok());
  ASSERT_TRUE(fs().rename_file(at("a.log"), at("b.log")).ok());
  EXPECT_EQ(fs().metadata(at("a.log")).error().kind, ErrorKind::kNotFound);
  const auto read = fs().read_file(at("b.log"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "new");
  ASSERT_TRUE(fs().rename_file(at("b.log"), at("c.log")).ok());
  const Status missing = fs().rename_file(at("a.log"), at("d.log"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::kNotFound);
}

TEST_F(FileSystemContract, MissingEntriesAreNotFound) {
  for (const std::string& path : {at("missing"), at("missing\\deeper")}) {
    SCOPED_TRACE(path);
    const auto meta = fs().metadata(path);
    ASSERT_FALSE(meta.ok());
    EXPECT_EQ(meta.error().kind, ErrorKind::kNotFound);
    const auto read = fs().read_file(path);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, ErrorKind::kNotFound);
    EXPECT_FALSE(fs().list_directory(path).ok());
    EXPECT_FALSE(fs().delete_file(path).ok());
    EXPECT_FALSE(fs().remove_directory(path).ok());
  }
}

TEST_F(FileSystemContract, ListsEntriesWithAttributesSizeAndWriteTime) {
  ASSERT_TRUE(fs().create_directories(at("list\\sub")).ok());
  ASSERT_TRUE(fs().write_new_file(at("list\\five.bin"), "12345").ok());
  ASSERT_TRUE(fs().write_new_file(at("list\\empty"), "").ok());
  const auto listed = fs().list_directory(at("list"));
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 3u);  // "." and ".." are not entries

  const DirectoryEntry* sub = find(*listed, "sub");
  const DirectoryEntry* five = find(*listed, "five.bin");
  const DirectoryEntry* empty = find(*listed, "empty");
  ASSERT_NE(sub, nullptr);
  ASSERT_NE(five, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_NE(sub->attributes & file_attribute::kDirectory, 0u);
  EXPECT_EQ(sub->attributes & file_attribute::kReparsePoint, 0u);
  EXPECT_EQ(five->attributes & file_attribute::kDirectory, 0u);
  EXPECT_EQ(five->size, 5u);
  EXPECT_EQ(empty->size, 0u);

  // Write times are FILETIMEs close to the clock's now.
  const std::int64_t now = backend_->platform().clock.now_utc().seconds;
  const std::int64_t written = utc_from_filetime(five->write_time).seconds;
  EXPECT_LE(std::abs(written - now), 24 * 3600) << five->write_time;
}

TEST_F(FileSystemContract, ListingAFileFails) {
  ASSERT_TRUE(fs().write_new_file(at("file"), "x").ok());
  EXPECT_FALSE(fs().list_directory(at("file")).ok());
}

TEST_F(FileSystemContract, EmptyFolderListsNothing) {
  ASSERT_TRUE(fs().create_directories(at("nothing")).ok());
  const auto listed = fs().list_directory(at("nothing"));
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
}

TEST_F(FileSystemContract, DeletesFilesButNotFolders) {
  ASSERT_TRUE(fs().create_directories(at("d")).ok());
  ASSERT_TRUE(fs().write_new_file(at("d\\f"), "x").ok());
  EXPECT_FALSE(fs().delete_file(at("d")).ok());
  EXPECT_TRUE(fs().metadata(at("d")).ok());
  ASSERT_TRUE(fs().delete_file(at("d\\f")).ok());
  EXPECT_FALSE(fs().metadata(at("d\\f")).ok());
}

TEST_F(FileSystemContract, RemovesOnlyEmptyFolders) {
  ASSERT_TRUE(fs().create_directories(at("full\\inner")).ok());
  EXPECT_FALSE(fs().remove_directory(at("full")).ok());
  EXPECT_TRUE(fs().metadata(at("full\\inner")).ok());
  ASSERT_TRUE(fs().remove_directory(at("full\\inner")).ok());
  ASSERT_TRUE(fs().remove_directory(at("full")).ok());
  EXPECT_FALSE(fs().metadata(at("full")).ok());
}

TEST_F(FileSystemContract, EveryDeleteAndRemoveIsRecordedWithItsOutcome) {
  ASSERT_TRUE(fs().create_directories(at("d\\e")).ok());
  ASSERT_TRUE(fs().write_new_file(at("d\\f"), "x").ok());
  EXPECT_FALSE(fs().remove_directory(at("d")).ok());
  EXPECT_FALSE(fs().delete_file(at("d\\e")).ok());
  EXPECT_TRUE(fs().delete_file(at("d\\f")).ok());
  EXPECT_TRUE(fs().remove_directory(at("d\\e")).ok());
  // Windows keeps no such log; there the outcomes above are the contract.
  const auto log = backend_->access_log();
  if (log) {
    EXPECT_EQ(*log, (std::vector<std::string>{
                        "remove " + at("d") + ": failed",
                        "delete " + at("d\\e") + ": failed",
                        "delete " + at("d\\f") + ": ok",
                        "remove " + at("d\\e") + ": ok",
                    }));
  }
}

TEST_F(FileSystemContract, RemoveDirectoryRefusesAFile) {
  ASSERT_TRUE(fs().write_new_file(at("file"), "x").ok());
  EXPECT_FALSE(fs().remove_directory(at("file")).ok());
  EXPECT_TRUE(fs().metadata(at("file")).ok());
}

TEST_F(FileSystemContract, LinksAreListedAsNameSurrogateReparsePoints) {
  ASSERT_TRUE(fs().create_directories(at("target")).ok());
  ASSERT_TRUE(
      fs().write_new_file(at("target\\big"), std::string(1000, 'b')).ok());
  ASSERT_TRUE(fs().create_directories(at("holder")).ok());
  ASSERT_TRUE(backend_->make_directory_link(at("holder\\link"), at("target")))
      << backend_->name() << " cannot make a directory link";

  const auto listed = fs().list_directory(at("holder"));
  ASSERT_TRUE(listed.ok());
  const DirectoryEntry* link = find(*listed, "link");
  ASSERT_NE(link, nullptr);
  EXPECT_NE(link->attributes & file_attribute::kReparsePoint, 0u);
  EXPECT_NE(link->reparse_tag & kReparseTagNameSurrogate, 0u)
      << link->reparse_tag;

  // metadata follows the link to the folder it names.
  const auto meta = fs().metadata(at("holder\\link"));
  ASSERT_TRUE(meta.ok());
  EXPECT_TRUE(meta->is_directory);
  // A file inside the target is reached through the link as well.
  const auto inner = fs().metadata(at("holder\\link\\big"));
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(inner->size, 1000u);
}

TEST_F(FileSystemContract, CurrentDirectoryIsKnown) {
  const auto cwd = fs().current_directory();
  ASSERT_TRUE(cwd.has_value());
  EXPECT_FALSE(cwd->empty());
}

}  // namespace
}  // namespace quilmor::contract
