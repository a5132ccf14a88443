/*
 * Tests for dir_size, which sums file sizes under a folder down to a given depth through a
 * FileSystem. ListingFileSystem serves folders from a map keyed by path. The top folder is opened
 * by path through open_folder, each deeper folder through HeldFolder::open_folder, and each
 * listing through list_directory, and these log the paths they are given so tests can count opens
 * and listings. Helpers build plain files, plain folders and reparse-point folders, and
 * five_levels builds a chain of nested folders in which each depth yields a distinct total. Any
 * other file-system call records a test failure.
 */
#include "collector/query/dir_size.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quilmor {
namespace {

// Folders held as listings, with a record of every listing, so a test sees
// that sizes come from the listings alone.
class ListingFileSystem : public FileSystem {
 public:
  // Replaces any listing already held for the path, which lets SumsSaturate reuse the same file
  // system with new contents.
  void folder(const std::string& path, std::vector<DirectoryEntry> entries) {
    folders[path] = std::move(entries);
  }

  // A folder of the map, opened as the port opens one: only what is a
  // folder and no link.
  class HeldFolder : public Folder {
   public:
    // Holds a reference, so the ListingFileSystem must outlive every folder it hands out.
    HeldFolder(ListingFileSystem& fs, std::string path)
        : fs_(fs), path_(std::move(path)) {}
    const std::string& path() const override { return path_; }
    Result<std::vector<DirectoryEntry>> list() override {
      return fs_.list_directory(path_);
    }
    Result<std::unique_ptr<Folder>> open_folder(
        const std::string& name) override {
      // A link is refused by finding the child's entry in this folder's own listing. A name absent
      // from that listing falls through to held, which answers kNotFound unless the joined path is
      // in folders or unlistable.
      const auto parent = fs_.folders.find(path_);
      if (parent != fs_.folders.end()) {
        for (const DirectoryEntry& entry : parent->second) {
          if (entry.name == name && is_link(entry)) {
            return Error{ErrorKind::kInvalid, "a link"};
          }
        }
      }
      // Goes through held rather than the outer open_folder, so subfolders are never added to
      // opened and a test sees only the top folder opened by path.
      return fs_.held(path_ + "\\" + name);
    }
    Result<Deletion> delete_file_if(
        const std::string&,
        const std::function<bool(const DirectoryEntry&)>&) override {
      return Error{ErrorKind::kAccessDenied, "read only"};
    }
    Status remove_folder(const std::string&) override {
      return Error{ErrorKind::kAccessDenied, "read only"};
    }

   private:
    ListingFileSystem& fs_;
    std::string path_;
  };

  Result<std::unique_ptr<Folder>> open_folder(
      const std::string& path) override {
    opened.push_back(path);
    return held(path);
  }
  Result<std::unique_ptr<Folder>> held(const std::string& path) {
    // A path in unlistable opens even without a listing, which lets a test reach a folder that
    // opens but then refuses list_directory.
    if (folders.count(path) == 0 && unlistable.count(path) == 0) {
      return Error{ErrorKind::kNotFound, "not a folder"};
    }
    return std::unique_ptr<Folder>(std::make_unique<HeldFolder>(*this, path));
  }
  Result<std::vector<DirectoryEntry>> list_directory(
      const std::string& path) override {
    listed.push_back(path);
    const auto it = folders.find(path);
    // Every path without a listing answers access denied here, unlistable ones included.
    if (it == folders.end()) return Error{ErrorKind::kAccessDenied, "denied"};
    return it->second;
  }

  // Nothing else is asked of a file system by a size walk.
  std::optional<std::string> current_directory() override { return {}; }
  Result<FileMetadata> metadata(const std::string&) override {
    return unused();
  }
  Result<DirectoryEntry> examine_entry(const std::string&) override {
    return unused();
  }
  Result<std::string> read_file(const std::string&) override {
    return unused();
  }
  Result<std::string> read_own_file(const std::string&,
                                    std::uint64_t) override {
    return unused();
  }
  Result<std::string> read_settings_file(const std::string&,
                                         std::uint64_t) override {
    return unused();
  }
  Status create_directories(const std::string&) override { return unused(); }
  Status create_private_directories(const std::string&) override {
    return unused();
  }
  Result<EntryOwnership> examine_ownership(const std::string&) override {
    return unused();
  }
  Status create_private_folder(const std::string&) override { return unused(); }
  Status write_new_private_file(const std::string&, std::string_view) override {
    return unused();
  }
  Result<bool> writable_by_users(const std::string&) override {
    return unused();
  }
  Status write_new_file(const std::string&, std::string_view) override {
    return unused();
  }
  Status append_file(const std::string&, std::string_view) override {
    return unused();
  }
  Status rename_file(const std::string&, const std::string&) override {
    return unused();
  }
  Status move_file(const std::string&, const std::string&) override {
    return unused();
  }

  std::map<std::string, std::vector<DirectoryEntry>> folders;
  std::map<std::string, bool> unlistable;  // folders that refuse a listing
  std::vector<std::string> listed;
  std::vector<std::string> opened;  // by path, from the drive's root

 private:
  // ADD_FAILURE marks the test failed but lets it keep running, and the kIo error gives the caller
  // something to fail on.
  static Error unused() {
    ADD_FAILURE() << "a size walk asked for something else";
    return Error{ErrorKind::kIo, "unused"};
  }
};

// As link_to_dir shows, the third field is the reparse tag and the fourth is the size; a plain
// file has no attributes set.
DirectoryEntry file(const std::string& name, std::uint64_t size) {
  return {name, 0, 0, size, 0};
}
DirectoryEntry dir(const std::string& name) {
  return {name, file_attribute::kDirectory, 0, 0, 0};
}
// Carries both the directory and reparse-point attributes plus the given tag, so whether it is
// treated as a link depends on is_link and that tag.
DirectoryEntry link_to_dir(const std::string& name, std::uint32_t tag) {
  return {name, file_attribute::kDirectory | file_attribute::kReparsePoint, tag,
          0, 0};
}

// C:\T holds one file per level, levels 1 to 5, each of 10^level bytes.
ListingFileSystem five_levels() {
  ListingFileSystem fs;
  std::string path = "C:\\T";
  // Level 1 is C:\T with a 10-byte f.bin and a sub folder, level 3 is C:\T\sub\sub with 1000
  // bytes, and level 5 has 100000 bytes and no sub, which ends the chain.
  for (int level = 1; level <= 5; ++level) {
    std::uint64_t size = 1;
    for (int i = 0; i < level; ++i) size *= 10;
    std::vector<DirectoryEntry> entries = {file("f.bin", size)};
    if (level < 5) entries.push_back(dir("sub"));
    fs.folder(path, entries);
    path += "\\sub";
  }
  return fs;
}

TEST(DirSize, DepthCountsThatManyLevelsOfFiles) {
  // Each depth adds one more level: depth 2 counts 10 + 100 = 110, depth 0 counts nothing, and
  // depth 6 repeats depth 5's 111110 because there is no sixth level.
  const std::uint64_t expected[] = {0, 10, 110, 1110, 11110, 111110, 111110};
  for (unsigned depth = 0; depth <= 6; ++depth) {
    ListingFileSystem fs = five_levels();
    EXPECT_EQ(dir_size(fs, "C:\\T", depth), expected[depth]) << depth;
    // One listing per folder walked, and only the top opened by its path:
    // nothing else is asked per file.
    EXPECT_EQ(fs.listed.size(), std::min(depth, 5u)) << depth;
    // At depth 0 not even the top folder is opened.
    EXPECT_EQ(fs.opened.size(), depth == 0 ? 0u : 1u) << depth;
  }
}

TEST(DirSize, LinksAreNeitherFollowedNorCounted) {
  ListingFileSystem fs;
  fs.folder(
      "C:\\Bin",
      {file("a", 5),
       link_to_dir("junction", kReparseTagMountPoint),
       link_to_dir("symlink", kReparseTagSymlink),
       {"filelink", file_attribute::kReparsePoint, kReparseTagSymlink, 1000, 0},
       // A reparse point without the name-surrogate bit (a
       // deduplicated file, a cloud placeholder) is an ordinary entry.
       {"dedup", file_attribute::kReparsePoint, 0x8000'0013, 7, 0},
       link_to_dir("placeholder", 0x9000'001A)});
  fs.folder("C:\\Bin\\junction", {file("big", 1'000'000)});
  fs.folder("C:\\Bin\\symlink", {file("big", 1'000'000)});
  fs.folder("C:\\Bin\\placeholder", {file("p", 30)});
  // The 5 comes from a, the 7 from dedup and the 30 from the placeholder folder's file. The
  // junction, symlink and filelink entries add neither their own size nor any contents.
  EXPECT_EQ(dir_size(fs, "C:\\Bin", 3), 5u + 7u + 30u);
  // Link targets must not even be listed, not just left out of the sum.
  for (const std::string& path : fs.listed) {
    EXPECT_EQ(path.find("junction"), std::string::npos);
    EXPECT_EQ(path.find("symlink"), std::string::npos);
  }
}

TEST(DirSize, WhatCannotBeListedMeasuresZeroWhileSiblingsCount) {
  ListingFileSystem fs;
  fs.folder("C:\\P", {file("a", 1), dir("denied"), dir("ok"), file("b", 2)});
  fs.folder("C:\\P\\ok", {file("c", 4)});
  // 1 + 2 + 4 = 7: denied is a folder entry with no listing, so it adds zero and the walk still
  // goes on to ok and b.
  EXPECT_EQ(dir_size(fs, "C:\\P", 3), 7u);  // C:\P\denied has no listing
  // The path is neither mapped nor unlistable, so opening fails with kNotFound and the result is
  // zero rather than an error.
  EXPECT_EQ(dir_size(fs, "C:\\hiberfil.sys", 3), 0u);  // not a folder
  EXPECT_EQ(dir_size(fs, "C:\\missing", 3), 0u);
  fs.unlistable["C:\\locked"] = true;
  // The folder opens but refuses its listing, which also measures zero.
  EXPECT_EQ(dir_size(fs, "C:\\locked", 3), 0u);
}

TEST(DirSize, SumsSaturate) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  ListingFileSystem fs;
  fs.folder("C:\\S", {file("a", kMax - 1), file("b", 5), dir("d")});
  fs.folder("C:\\S\\d", {file("c", kMax), file("e", kMax)});
  // a plus b already passes the maximum, and the subfolder's two maximal files keep the total
  // pinned there.
  EXPECT_EQ(dir_size(fs, "C:\\S", 2), kMax);
  ListingFileSystem exact;
  exact.folder("C:\\S", {file("a", kMax - 5), file("b", 5)});
  // kMax - 5 + 5 lands exactly on the maximum, so it must equal a saturated sum without wrapping
  // to zero.
  EXPECT_EQ(dir_size(exact, "C:\\S", 1), kMax);
  exact.folder("C:\\S", {file("a", 0x1'0000'0000), file("b", 0xFFFF'FFFF)});
  // 0x1'0000'0000 + 0xFFFF'FFFF = 0x1'FFFF'FFFF, which shows that totals past 32 bits are kept
  // whole.
  EXPECT_EQ(dir_size(exact, "C:\\S", 1), 0x1'FFFF'FFFFu);
}

}  // namespace
}  // namespace quilmor
