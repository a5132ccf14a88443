// The Win32 file system backend against links, junctions and swaps: folders
// held open, the agent's own files, private folders and who may change a
// folder. Junctions are made with "mklink /J", which needs no privilege.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/win_error.h"
#include "platform/win32/win_platform.h"
#include "platform/win32/win_security.h"
#include "platform/win32/test_paths.h"

namespace quilmor::win32 {

// For failure messages: one entry of a DACL as SDDL shows it.
void PrintTo(const AceFacts& ace, std::ostream* out) {
  // gtest uses this to print AceFacts in failed expectations, and kOther prints as "?". For
  // example, an allow entry with flags 3 and mask 0x1F01FF for S-1-5-18 prints as (A;flags
  // 3;0x1F01FF;S-1-5-18).
  const char* kind = ace.kind == AceFacts::Kind::kAllow  ? "A"
                     : ace.kind == AceFacts::Kind::kDeny ? "D"
                                                         : "?";
  // 16 bytes hold "0x", up to eight hex digits and the terminator.
  char mask[16];
  std::snprintf(mask, sizeof mask, "0x%X", static_cast<unsigned>(ace.mask));
  *out << "(" << kind << ";flags " << static_cast<int>(ace.flags) << ";" << mask
       << ";" << ace.sid << ")";
}

namespace {

namespace fs = std::filesystem;
using testing::path_of;
using testing::utf8_path;

constexpr std::uint32_t kFullControl = 0x1F01FF;  // FILE_ALL_ACCESS
// OBJECT_INHERIT (0x1) plus CONTAINER_INHERIT (0x2): the entry is inherited by both files and
// subfolders.
constexpr std::uint8_t kObjectAndContainerInherit = 0x3;

// Returns the whole file as raw bytes. A file that cannot be opened gives an empty string, because
// the failed stream yields nothing.
std::string read_back(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

// Binary mode writes the exact bytes, so the file sizes checked below equal the text lengths.
void write_plain(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Sorting makes comparisons independent of the order in which the file system lists entries.
std::vector<std::string> names_of(const std::vector<DirectoryEntry>& entries) {
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder under %TEMP% for each case, removed afterwards.
class Win32Files : public ::testing::Test {
 protected:
  // Two random numbers in the name keep this case's folder apart from those of other cases and
  // runs.
  void SetUp() override {
    std::random_device random;
    root_ =
        fs::temp_directory_path() / ("quilmor-fs-" + std::to_string(random()) +
                                     "-" + std::to_string(random()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    // Junctions go first, as themselves, so that the removal below never
    // walks through one (or stops at one whose target is gone).
    remove_links(utf8_path(root_));
    // Read-only files left by a case would stop the removal.
    std::error_code ignored;
    // The error_code overload and skip_permission_denied keep the walk from throwing. Links are
    // skipped, so permissions never follow one into its target.
    for (const auto& entry : fs::recursive_directory_iterator(
             root_, fs::directory_options::skip_permission_denied, ignored)) {
      if (!entry.is_symlink(ignored)) {
        fs::permissions(entry.path(), fs::perms::owner_write,
                        fs::perm_options::add, ignored);
      }
    }
    // All errors are ignored here; anything left behind stays under the temp folder.
    fs::remove_all(root_, ignored);
  }

  // Links first, so that removing the tree never goes through one.
  void remove_links(const std::string& folder) {
    // The walk goes through the platform's held folders rather than std::filesystem. It quietly
    // stops at any folder it cannot open or list.
    auto held = files().open_folder(folder);
    if (!held.ok()) return;
    const auto listed = held.value()->list();
    if (!listed.ok()) return;
    for (const DirectoryEntry& entry : *listed) {
      // A link is removed as an entry and never descended into; only real subfolders are recursed.
      if (is_link(entry)) {
        const fs::path link = path_of(folder + "\\" + entry.name);
        std::error_code ignored;
        fs::remove(link, ignored);
      } else if ((entry.attributes & file_attribute::kDirectory) != 0) {
        remove_links(folder + "\\" + entry.name);
      }
    }
  }

  FileSystem& files() { return machine_.platform().fs; }
  // Joins with a backslash under root_. at("") therefore ends in a separator, which several tests
  // rely on to address root_ itself.
  std::string at(const std::string& relative) const {
    return utf8_path(root_) + "\\" + relative;
  }
  // The same path as a std::filesystem::path, for preparing and checking files without going
  // through the port.
  fs::path host(const std::string& relative) const {
    return path_of(at(relative));
  }

  // A junction at `link` naming the folder `target`, checked to be there
  // as a link.
  ::testing::AssertionResult make_junction(const std::string& link,
                                           const std::string& target) {
    // mklink's status is ignored; the entry check below decides whether a junction was made.
    const std::string command =
        "mklink /J \"" + at(link) + "\" \"" + at(target) + "\" >NUL 2>&1";
    (void)std::system(command.c_str());
    // mklink may answer success without making anything.
    const auto entry = files().examine_entry(at(link));
    // examine_entry reports the entry itself, so a junction shows up as a link rather than as its
    // target folder.
    if (entry.ok() && is_link(*entry)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "mklink /J made no junction at " << at(link)
           << (entry.ok() ? " (an entry that is no link is there)" : "");
  }

  WinMachine machine_;
  fs::path root_;
};

TEST_F(Win32Files, AFolderHeldOpenListsWhatThePathListingLists) {
  fs::create_directories(host("a\\B\\inner"));
  write_plain(host("a\\B\\five.bin"), "12345");
  write_plain(host("a\\B\\empty"), "");
  // On Windows, removing owner_write sets the read-only attribute. That gives one entry attributes
  // that differ from the others, and the field comparisons below cover that bit.
  fs::permissions(host("a\\B\\empty"), fs::perms::owner_write,
                  fs::perm_options::remove);

  // Letter case is the file system's: the path may spell it otherwise.
  auto folder = files().open_folder(at("A\\b"));
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  // path() keeps the spelling the caller gave ("A\\b"), not the on-disk "a\\B".
  EXPECT_EQ((*folder)->path(), at("A\\b"));
  const auto held = (*folder)->list();
  ASSERT_TRUE(held.ok()) << held.error().message;
  const auto by_path = files().list_directory(at("a\\B"));
  ASSERT_TRUE(by_path.ok()) << by_path.error().message;
  ASSERT_EQ(names_of(*held),
            (std::vector<std::string>{"empty", "five.bin", "inner"}));
  ASSERT_EQ(names_of(*by_path), names_of(*held));
  for (const DirectoryEntry& entry : *held) {
    SCOPED_TRACE(entry.name);
    const auto same = std::find_if(
        by_path->begin(), by_path->end(),
        [&](const DirectoryEntry& e) { return e.name == entry.name; });
    // same never reaches end here, because the sorted name lists were asserted equal above.
    EXPECT_EQ(entry.attributes, same->attributes);
    EXPECT_EQ(entry.size, same->size);
    EXPECT_EQ(entry.write_time, same->write_time);
    EXPECT_EQ(entry.reparse_tag, same->reparse_tag);
  }
  // Listing again starts over.
  const auto again = (*folder)->list();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(names_of(*again), names_of(*held));

  // A child also opens by a name that differs in case. Its path is the parent's path joined with
  // the name exactly as given.
  auto inner = (*folder)->open_folder("INNER");
  ASSERT_TRUE(inner.ok()) << inner.error().message;
  EXPECT_EQ((*inner)->path(), at("A\\b\\INNER"));
  const auto empty = (*inner)->list();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // A file is no folder.
  const auto file = (*folder)->open_folder("five.bin");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().kind, ErrorKind::kInvalid);
}

TEST_F(Win32Files, ADriveRootOpensAndLists) {
  const std::string drive = at("").substr(0, 3);  // "C:\"
  auto root = files().open_folder(drive);
  ASSERT_TRUE(root.ok()) << root.error().message;
  const auto listed = (*root)->list();
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  EXPECT_FALSE(listed->empty());
  // The drive root listed through a held handle and listed by path must show the same names.
  EXPECT_EQ(names_of(*listed), names_of(*files().list_directory(drive)));
}

// A relative open must stay exactly one level down.
TEST_F(Win32Files, NamesThatLeaveTheFolderAreRefused) {
  fs::create_directories(host("held\\sub"));
  write_plain(host("held\\sub\\f"), "x");
  write_plain(host("outside"), "x");
  auto folder = files().open_folder(at("held"));
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  // calls counts selector invocations. It must stay zero, because every name below is refused
  // before any entry is looked up.
  int calls = 0;
  const auto select_all = [&](const DirectoryEntry&) {
    ++calls;
    return true;
  };
  for (const char* name :
       {"", ".", "..", "..\\outside", "sub\\f", "sub/f", "f:stream", "sub\\"}) {
    SCOPED_TRACE(name);
    const auto opened = (*folder)->open_folder(name);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, ErrorKind::kInvalid);
    const auto deleted = (*folder)->delete_file_if(name, select_all);
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error().kind, ErrorKind::kInvalid);
    const Status removed = (*folder)->remove_folder(name);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().kind, ErrorKind::kInvalid);
  }
  EXPECT_EQ(calls, 0);
  // Both files survive, so none of the refused calls reached past the held folder.
  EXPECT_TRUE(fs::exists(host("held\\sub\\f")));
  EXPECT_TRUE(fs::exists(host("outside")));

  // Whole paths: from a drive root, without "." or "..", nothing else.
  for (const std::string& path :
       {std::string("relative\\folder"), std::string("\\\\server\\share\\x"),
        std::string("\\\\.\\pipe\\quilmor"), std::string("C:"),
        std::string("\\\\?\\GLOBALROOT\\Device"), at("held\\..\\held"),
        at("held\\.\\sub")}) {
    SCOPED_TRACE(path);
    // Relative, UNC, device-namespace, bare-drive and GLOBALROOT paths are refused as kInvalid,
    // and so are paths with "." or ".." components, even ones that resolve back inside root_.
    const auto opened = files().open_folder(path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, ErrorKind::kInvalid);
  }
  // Slashes, repeated separators and the "\\?\" form are one path.
  for (const std::string& path :
       {at("held/sub"), at("held\\\\sub\\"), "\\\\?\\" + at("held\\sub")}) {
    SCOPED_TRACE(path);
    const auto opened = files().open_folder(path);
    // Forward slashes, doubled separators, a trailing separator and the "\\?\" prefix all name
    // held\sub.
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(names_of(*(*opened)->list()), std::vector<std::string>{"f"});
  }
}

TEST_F(Win32Files, DeleteFileIfShowsTheSelectorTheFileItDeletes) {
  fs::create_directories(host("d\\sub"));
  write_plain(host("d\\keep.log"), "12345");
  write_plain(host("d\\gone.log"), "1234567");
  const auto listed = files().list_directory(at("d"));
  ASSERT_TRUE(listed.ok());
  auto folder = files().open_folder(at("d"));
  ASSERT_TRUE(folder.ok()) << folder.error().message;

  // keep.log is declined and gone.log accepted; both outcomes go through the same assertions.
  for (const char* name : {"keep.log", "gone.log"}) {
    SCOPED_TRACE(name);
    const bool wanted = std::string(name) == "gone.log";
    // seen collects every entry handed to the selector, which must be called exactly once per
    // name.
    std::vector<DirectoryEntry> seen;
    const auto done =
        (*folder)->delete_file_if(name, [&](const DirectoryEntry& entry) {
          seen.push_back(entry);
          return wanted;
        });
    ASSERT_TRUE(done.ok()) << done.error().message;
    ASSERT_EQ(seen.size(), 1u);
    const auto listing =
        std::find_if(listed->begin(), listed->end(),
                     [&](const DirectoryEntry& e) { return e.name == name; });
    ASSERT_NE(listing, listed->end());
    // What the selector saw is what the listing says of the same file.
    EXPECT_EQ(seen[0].name, name);
    EXPECT_EQ(seen[0].size, listing->size);
    EXPECT_EQ(seen[0].write_time, listing->write_time);
    // A non-zero write time is required, so the equality above cannot pass with both sides empty.
    EXPECT_NE(seen[0].write_time, 0u);
    EXPECT_EQ(seen[0].attributes, listing->attributes);
    // The result's seen field repeats the entry that the selector was shown.
    EXPECT_EQ(done->seen.size, seen[0].size);
    EXPECT_EQ(done->deleted, wanted);
    EXPECT_EQ(fs::exists(host(std::string("d\\") + name)), !wanted);
  }
  EXPECT_EQ(read_back(host("d\\keep.log")), "12345");

  // A folder is refused before the selector is asked.
  bool asked = false;
  const auto folder_refused = (*folder)->delete_file_if(
      "sub", [&](const DirectoryEntry&) { return asked = true; });
  ASSERT_FALSE(folder_refused.ok());
  EXPECT_EQ(folder_refused.error().kind, ErrorKind::kInvalid);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(fs::is_directory(host("d\\sub")));
  // A missing name fails with kNotFound, also before the selector is asked.
  const auto missing = (*folder)->delete_file_if(
      "missing.log", [&](const DirectoryEntry&) { return asked = true; });
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::kNotFound);
  EXPECT_FALSE(asked);
}

// Windows refuses to delete a read-only file; it stays.
TEST_F(Win32Files, AReadOnlyFileIsSeenAndKept) {
  fs::create_directories(host("d"));
  write_plain(host("d\\ro.log"), "abc");
  // Removing owner_write sets the read-only attribute on the file.
  fs::permissions(host("d\\ro.log"), fs::perms::owner_write,
                  fs::perm_options::remove);
  auto folder = files().open_folder(at("d"));
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  std::uint32_t attributes = 0;
  const auto done =
      (*folder)->delete_file_if("ro.log", [&](const DirectoryEntry& entry) {
        attributes = entry.attributes;
        return true;
      });
  // The selector still ran and saw the read-only bit; only the deletion itself was refused.
  EXPECT_NE(attributes & file_attribute::kReadOnly, 0u);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind, ErrorKind::kAccessDenied);
  EXPECT_EQ(read_back(host("d\\ro.log")), "abc");
}

TEST_F(Win32Files, RemoveFolderTakesEmptyFoldersOnly) {
  fs::create_directories(host("d\\empty"));
  fs::create_directories(host("d\\full"));
  write_plain(host("d\\full\\f"), "x");
  write_plain(host("d\\file"), "x");
  auto folder = files().open_folder(at("d"));
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  EXPECT_TRUE((*folder)->remove_folder("empty").ok());
  EXPECT_FALSE(fs::exists(host("d\\empty")));
  // A folder that is not empty fails and its file stays; no particular error kind is required.
  EXPECT_FALSE((*folder)->remove_folder("full").ok());
  EXPECT_TRUE(fs::exists(host("d\\full\\f")));
  // A file given to remove_folder is refused as kInvalid rather than deleted.
  const Status file = (*folder)->remove_folder("file");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().kind, ErrorKind::kInvalid);
  EXPECT_TRUE(fs::exists(host("d\\file")));
}

// The folder is renamed away after the open and another put in its place:
// the held handle still lists the folder it opened.
TEST_F(Win32Files, AHeldFolderKeepsListingWhatItOpened) {
  fs::create_directories(host("cache"));
  write_plain(host("cache\\old.json"), "mine");
  auto folder = files().open_folder(at("cache"));
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  // The folder is renamed while held open. A new cache folder with other entries is then made at
  // the old path.
  ASSERT_TRUE(files().move_file(at("cache"), at("cache-moved")).ok());
  fs::create_directories(host("cache\\planted"));
  write_plain(host("cache\\decoy.json"), "theirs");

  const auto listed = (*folder)->list();
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  // Only the original entry is listed, neither planted nor decoy.
  EXPECT_EQ(names_of(*listed), std::vector<std::string>{"old.json"});
  auto planted = (*folder)->open_folder("planted");
  ASSERT_FALSE(planted.ok());
  EXPECT_EQ(planted.error().kind, ErrorKind::kNotFound);
}

// The same swap with a file of the same name in the new folder: deleting
// through the held folder removes the file it opened, never the other.
TEST_F(Win32Files, DeletionThroughAHeldFolderReachesWhatItOpened) {
  fs::create_directories(host("cache"));
  write_plain(host("cache\\old.json"), "mine");
  auto folder = files().open_folder(at("cache"));
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  ASSERT_TRUE(files().move_file(at("cache"), at("cache-moved")).ok());
  fs::create_directories(host("cache"));
  // The planted file is 21 bytes and the original 4, so the size the selector sees shows which
  // file it was given.
  write_plain(host("cache\\old.json"), "theirs, 21 bytes long");

  std::uint64_t size = 0;
  const auto done =
      (*folder)->delete_file_if("old.json", [&](const DirectoryEntry& entry) {
        size = entry.size;
        return true;
      });
  ASSERT_TRUE(done.ok()) << done.error().message;
  // A size of 4 proves the selector was shown the original file, and the checks that follow
  // confirm that the original was the one deleted.
  EXPECT_EQ(size, 4u);
  EXPECT_TRUE(done->deleted);
  EXPECT_FALSE(fs::exists(host("cache-moved\\old.json")));
  EXPECT_EQ(read_back(host("cache\\old.json")), "theirs, 21 bytes long");
}

TEST_F(Win32Files, OpenFolderRefusesAJunctionOnTheWay) {
  fs::create_directories(host("real\\inner"));
  write_plain(host("real\\inner\\f"), "x");
  ASSERT_TRUE(make_junction("link", "real"));

  // Both the junction itself and a path that passes through it are refused, not only a junction as
  // the last component.
  for (const char* path : {"link", "link\\inner"}) {
    SCOPED_TRACE(path);
    const auto opened = files().open_folder(at(path));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, ErrorKind::kInvalid);
  }
  // at("") ends in a separator; a whole path with a trailing separator still opens.
  auto root = files().open_folder(at(""));
  ASSERT_TRUE(root.ok()) << root.error().message;
  const auto listed = (*root)->list();
  ASSERT_TRUE(listed.ok());
  const auto link =
      std::find_if(listed->begin(), listed->end(),
                   [](const DirectoryEntry& e) { return e.name == "link"; });
  ASSERT_NE(link, listed->end());
  EXPECT_TRUE(is_link(*link));
  // kReparseTagMountPoint is the reparse tag that junctions carry.
  EXPECT_EQ(link->reparse_tag, kReparseTagMountPoint);

  // A relative open, a delete and a remove through a held folder all refuse the junction with
  // kInvalid, and the selector is never asked.
  const auto through = (*root)->open_folder("link");
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error().kind, ErrorKind::kInvalid);
  bool asked = false;
  const auto deleted = (*root)->delete_file_if(
      "link", [&](const DirectoryEntry&) { return asked = true; });
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().kind, ErrorKind::kInvalid);
  EXPECT_FALSE(asked);
  const Status removed = (*root)->remove_folder("link");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().kind, ErrorKind::kInvalid);
  // Afterwards the junction is still a link and the file in its target is still there.
  EXPECT_TRUE(is_link(*files().examine_entry(at("link"))));
  EXPECT_TRUE(fs::exists(host("real\\inner\\f")));
}

// The folder is swapped for a junction after the open: the held folder
// lists and deletes in the folder it opened, and the junction's target is
// left untouched.
TEST_F(Win32Files, AFolderSwappedForAJunctionAfterTheOpenChangesNothing) {
  fs::create_directories(host("cache"));
  write_plain(host("cache\\old.json"), "mine");
  fs::create_directories(host("elsewhere\\sub"));
  write_plain(host("elsewhere\\old.json"), "precious");
  auto folder = files().open_folder(at("cache"));
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  ASSERT_TRUE(files().move_file(at("cache"), at("cache-moved")).ok());
  // A junction now sits at cache and points at elsewhere, which has its own old.json and sub.
  ASSERT_TRUE(make_junction("cache", "elsewhere"));

  const auto listed = (*folder)->list();
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  EXPECT_EQ(names_of(*listed), std::vector<std::string>{"old.json"});
  // The selector accepts only a 4-byte file. That matches the original "mine"; elsewhere's 8-byte
  // "precious" would be declined.
  const auto done = (*folder)->delete_file_if(
      "old.json", [](const DirectoryEntry& entry) { return entry.size == 4; });
  ASSERT_TRUE(done.ok()) << done.error().message;
  EXPECT_TRUE(done->deleted);
  EXPECT_FALSE(fs::exists(host("cache-moved\\old.json")));
  EXPECT_EQ(read_back(host("elsewhere\\old.json")), "precious");
  // sub exists only in elsewhere, so removing it through the held folder must fail.
  EXPECT_FALSE((*folder)->remove_folder("sub").ok());
  EXPECT_TRUE(fs::is_directory(host("elsewhere\\sub")));
  // Opened again by path, the junction is refused.
  const auto again = files().open_folder(at("cache"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, ErrorKind::kInvalid);
}

TEST_F(Win32Files, ExamineEntryReportsTheEntryItself) {
  fs::create_directories(host("d\\sub"));
  write_plain(host("d\\f.txt"), "123");
  const auto listed = files().list_directory(at("d"));
  ASSERT_TRUE(listed.ok());
  for (const char* name : {"f.txt", "sub"}) {
    SCOPED_TRACE(name);
    const auto entry = files().examine_entry(at(std::string("d\\") + name));
    ASSERT_TRUE(entry.ok()) << entry.error().message;
    const auto same =
        std::find_if(listed->begin(), listed->end(),
                     [&](const DirectoryEntry& e) { return e.name == name; });
    ASSERT_NE(same, listed->end());
    EXPECT_EQ(entry->name, name);
    // The entry examined by path must match the listing in attributes, size and write time.
    EXPECT_EQ(entry->attributes, same->attributes);
    EXPECT_EQ(entry->size, same->size);
    EXPECT_EQ(entry->write_time, same->write_time);
  }
  // A trailing separator still reports the folder.
  const auto trailing = files().examine_entry(at("d\\sub\\"));
  ASSERT_TRUE(trailing.ok()) << trailing.error().message;
  EXPECT_NE(trailing->attributes & file_attribute::kDirectory, 0u);
  // The first three characters of root_'s path form its drive root, which examines as a directory.
  const auto root = files().examine_entry(at("").substr(0, 3));
  ASSERT_TRUE(root.ok()) << root.error().message;
  EXPECT_NE(root->attributes & file_attribute::kDirectory, 0u);
  const auto missing = files().examine_entry(at("d\\missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::kNotFound);
  // A pattern would match other entries.
  for (const char* pattern : {"d\\*", "d\\f.tx?", "d\\f<"}) {
    SCOPED_TRACE(pattern);
    const auto matched = files().examine_entry(at(pattern));
    ASSERT_FALSE(matched.ok());
    EXPECT_EQ(matched.error().kind, ErrorKind::kInvalid);
  }
}

TEST_F(Win32Files, ExamineEntryReportsAJunctionAsTheLink) {
  fs::create_directories(host("target"));
  // The 1000-byte file lies in the target. The checks read the junction's own tag and directory
  // bit, so examine_entry must not follow the link.
  write_plain(host("target\\big"), std::string(1000, 'b'));
  ASSERT_TRUE(make_junction("link", "target"));
  const auto entry = files().examine_entry(at("link"));
  ASSERT_TRUE(entry.ok()) << entry.error().message;
  EXPECT_TRUE(is_link(*entry));
  EXPECT_EQ(entry->reparse_tag, kReparseTagMountPoint);
  EXPECT_NE(entry->attributes & file_attribute::kDirectory, 0u);
}

TEST_F(Win32Files, OwnFilesAreRegularFilesOnADrive) {
  fs::create_directories(host("folder"));
  // Reading from or appending to a folder is kInvalid. write_new_file instead reports
  // kAlreadyExists, because an entry already holds the name.
  const auto read_folder =
      files().read_own_file(at("folder"), kSettingsFileBytes);
  ASSERT_FALSE(read_folder.ok());
  EXPECT_EQ(read_folder.error().kind, ErrorKind::kInvalid);
  const Status append_folder = files().append_file(at("folder"), "x");
  ASSERT_FALSE(append_folder.ok());
  EXPECT_EQ(append_folder.error().kind, ErrorKind::kInvalid);
  const Status over = files().write_new_file(at("folder"), "x");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, ErrorKind::kAlreadyExists);

  // Paths that are not on a drive, or that would be resolved, are refused
  // before anything is opened.
  for (const std::string& path :
       {std::string("\\\\.\\pipe\\quilmor-test"), std::string("relative.log"),
        std::string("\\\\?\\GLOBALROOT\\Device\\Null"),
        std::string("\\\\server\\share\\agent.log"), at("folder\\..\\x.log"),
        at("x.log:stream"), at("x.log\\"), at("").substr(0, 3)}) {
    // Each of these paths is refused as kInvalid by all three calls: a pipe, a relative name,
    // GLOBALROOT, a UNC share, a ".." component, an alternate data stream, a trailing separator
    // and a bare drive root.
    SCOPED_TRACE(path);
    const auto read = files().read_own_file(path, kSettingsFileBytes);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, ErrorKind::kInvalid);
    const Status appended = files().append_file(path, "x");
    ASSERT_FALSE(appended.ok());
    EXPECT_EQ(appended.error().kind, ErrorKind::kInvalid);
    const Status written = files().write_new_file(path, "x");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind, ErrorKind::kInvalid);
  }
  // "x.log:stream" and "x.log\\" would have created x.log if either had been accepted.
  EXPECT_FALSE(fs::exists(host("x.log")));

  // A device name is a plain file name here, never the device.
  ASSERT_TRUE(files().append_file(at("folder\\NUL"), "into a file").ok());
  const auto read =
      files().read_own_file(at("folder\\NUL"), kSettingsFileBytes);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(*read, "into a file");
  // The file named NUL shows up in a listing under that exact name and can be deleted through a
  // held folder.
  auto folder = files().open_folder(at("folder"));
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  EXPECT_EQ(names_of(*(*folder)->list()), std::vector<std::string>{"NUL"});
  const auto gone = (*folder)->delete_file_if(
      "NUL", [](const DirectoryEntry&) { return true; });
  ASSERT_TRUE(gone.ok()) << gone.error().message;
  EXPECT_TRUE(gone->deleted);
}

TEST_F(Win32Files, OwnFilesRefuseAJunctionInTheirPlace) {
  fs::create_directories(host("target"));
  write_plain(host("target\\inside"), "x");
  // A junction named like a log file. A second junction is left dangling by removing its empty
  // target folder.
  ASSERT_TRUE(make_junction("agent.log", "target"));
  fs::create_directories(host("gone"));
  ASSERT_TRUE(make_junction("dangling.log", "gone"));
  fs::remove(host("gone"));

  for (const char* name : {"agent.log", "dangling.log"}) {
    SCOPED_TRACE(name);
    const auto read = files().read_own_file(at(name), kSettingsFileBytes);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, ErrorKind::kInvalid);
    const Status appended = files().append_file(at(name), "x");
    ASSERT_FALSE(appended.ok());
    EXPECT_EQ(appended.error().kind, ErrorKind::kInvalid);
    const Status written = files().write_new_file(at(name), "x");
    ASSERT_FALSE(written.ok());
    // write_new_file reports kAlreadyExists because an entry already holds the name, whether it is
    // a link or not.
    EXPECT_EQ(written.error().kind, ErrorKind::kAlreadyExists);
    EXPECT_TRUE(is_link(*files().examine_entry(at(name))));
  }
  // Nothing was written through the dangling link, so its target folder was not recreated.
  EXPECT_FALSE(fs::exists(host("gone")));
  EXPECT_EQ(names_of(*files().list_directory(at("target"))),
            std::vector<std::string>{"inside"});
}

TEST_F(Win32Files, CreatePrivateDirectoriesMakesWhatIsMissing) {
  ASSERT_TRUE(files().create_private_directories(at("p\\q\\r")).ok());
  EXPECT_TRUE(fs::is_directory(host("p\\q\\r")));
  // A second call on folders that already exist succeeds.
  EXPECT_TRUE(files().create_private_directories(at("p\\q\\r")).ok());
  write_plain(host("p\\file"), "x");
  // A file on the way makes the call fail with kAlreadyExists, and nothing is made below the file.
  const Status over = files().create_private_directories(at("p\\file\\below"));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, ErrorKind::kAlreadyExists);
  // A relative path is refused as kInvalid.
  const Status relative = files().create_private_directories("p\\q");
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().kind, ErrorKind::kInvalid);
}

TEST_F(Win32Files, CreatePrivateDirectoriesRefusesAJunctionOnTheWay) {
  fs::create_directories(host("real"));
  ASSERT_TRUE(make_junction("link", "real"));
  const Status made = files().create_private_directories(at("link\\made"));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().kind, ErrorKind::kInvalid);
  // The refusal happens before anything is made in the junction's target.
  EXPECT_FALSE(fs::exists(host("real\\made")));
}

// The folders made get SYSTEM and Administrators only, inherited by what
// is made inside; a folder that was there keeps its rights.
TEST_F(Win32Files, PrivateFoldersAreForSystemAndAdministratorsOnly) {
  // root_'s security is read before the creation and compared after it, so making p inside root_
  // must leave the parent's owner and entries unchanged.
  const auto before = read_folder_security(at(""));
  ASSERT_TRUE(before.ok()) << before.error().message;
  ASSERT_TRUE(files().create_private_directories(at("p\\q")).ok());
  // Exactly two entries, in this order: SYSTEM, then Administrators, each with full control
  // inherited by files and subfolders.
  const std::vector<AceFacts> expected = {
      {AceFacts::Kind::kAllow, kObjectAndContainerInherit, kFullControl,
       "S-1-5-18"},
      {AceFacts::Kind::kAllow, kObjectAndContainerInherit, kFullControl,
       "S-1-5-32-544"},
  };
  for (const char* made : {"p", "p\\q"}) {
    SCOPED_TRACE(made);
    const auto security = read_folder_security(at(made));
    ASSERT_TRUE(security.ok()) << security.error().message;
    // A protected DACL takes nothing from the parent, so the two expected entries are the whole
    // DACL.
    EXPECT_TRUE(security->protected_dacl);
    EXPECT_EQ(security->aces, expected);
    const auto writable = files().writable_by_users(at(made));
    ASSERT_TRUE(writable.ok()) << writable.error().message;
    // The owner is printed on failure, because in the rights table below an owner other than
    // SYSTEM, Administrators or TrustedInstaller counts as writable.
    EXPECT_FALSE(*writable) << "owner " << security->owner;
  }
  const auto after = read_folder_security(at(""));
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->owner, before->owner);
  EXPECT_EQ(after->aces, before->aces);
}

// ProgramData lets every user create files and folders in it.
TEST_F(Win32Files, ProgramDataIsWritableByUsers) {
  // Falls back to C:\ProgramData when the variable is unset.
  const std::string data =
      machine_.platform().env.get("ProgramData").value_or("C:\\ProgramData");
  const auto writable = files().writable_by_users(data);
  ASSERT_TRUE(writable.ok()) << writable.error().message;
  EXPECT_TRUE(*writable);
  // A missing path gives a kNotFound error rather than false.
  const auto missing = files().writable_by_users(at("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::kNotFound);
}

struct WritableCase {
  const char* name;
  FolderSecurity security;
  bool writable;
};

TEST(Win32FolderRights, OwnerAndAllowEntriesDecideWhoMayChangeAFolder) {
  using Kind = AceFacts::Kind;
  // 0x8 added to OI|CI marks an inherit-only entry. It applies to what is made inside rather than
  // to the folder itself, and it still counts as letting users change the folder.
  constexpr std::uint8_t kInheritOnly = 0x8 | kObjectAndContainerInherit;
  const AceFacts system{Kind::kAllow, kObjectAndContainerInherit, kFullControl,
                        "S-1-5-18"};
  const AceFacts admins{Kind::kAllow, kObjectAndContainerInherit, kFullControl,
                        "S-1-5-32-544"};
  // Every case starts from the SYSTEM and Administrators full-control entries, which by themselves
  // never make a folder writable, and then appends the case's own entries.
  const auto with = [&](std::string owner, std::vector<AceFacts> more) {
    FolderSecurity security;
    security.owner = std::move(owner);
    security.aces = {system, admins};
    security.aces.insert(security.aces.end(), more.begin(), more.end());
    return security;
  };
  const std::string ba = "S-1-5-32-544";
  // A null DACL (has_dacl false) grants everyone every right, so it counts as writable. An empty
  // DACL grants no one anything, so it does not.
  FolderSecurity null_dacl = with(ba, {});
  null_dacl.has_dacl = false;
  null_dacl.aces.clear();
  FolderSecurity empty_dacl = with(ba, {});
  empty_dacl.aces.clear();
  // Owners other than SYSTEM, Administrators and the TrustedInstaller service count as writable,
  // because an owner can rewrite the DACL. Allow entries for other principals are judged by their
  // masks, including generic rights and inherit-only entries. Deny and audit entries never grant.
  const WritableCase cases[] = {
      {"private, owned by Administrators", with(ba, {}), false},
      {"private, owned by SYSTEM", with("S-1-5-18", {}), false},
      {"private, owned by TrustedInstaller",
       with("S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
            {}),
       false},
      {"private, owned by a user", with("S-1-5-21-1-2-3-1001", {}), true},
      {"no owner", with("", {}), true},
      {"NULL DACL", null_dacl, true},
      {"empty DACL", empty_dacl, false},
      {"Users add files and folders (ProgramData)",
       with(ba, {{Kind::kAllow, 0x2, 0x6, "S-1-5-32-545"}}), true},
      {"Users read and run",
       with(ba, {{Kind::kAllow, 0x3, 0x1200A9, "S-1-5-32-545"}}), false},
      {"Authenticated Users modify",
       with(ba, {{Kind::kAllow, 0x3, 0x1301BF, "S-1-5-11"}}), true},
      {"Everyone GENERIC_ALL",
       with(ba, {{Kind::kAllow, 0, 0x10000000, "S-1-1-0"}}), true},
      {"INTERACTIVE deletes children",
       with(ba, {{Kind::kAllow, 0, 0x40, "S-1-5-4"}}), true},
      {"CREATOR OWNER full control for what is made inside",
       with(ba, {{Kind::kAllow, kInheritOnly, kFullControl, "S-1-3-0"}}), true},
      {"one user may rewrite the DACL",
       with(ba, {{Kind::kAllow, 0, 0x40000, "S-1-5-21-1-2-3-1001"}}), true},
      {"Users GENERIC_WRITE",
       with(ba, {{Kind::kAllow, 0, 0x40000000, "S-1-5-32-545"}}), true},
      {"Users may change attributes only",
       with(ba, {{Kind::kAllow, 0, 0x100, "S-1-5-32-545"}}), false},
      {"a denial grants nothing",
       with(ba, {{Kind::kDeny, 0, kFullControl, "S-1-5-32-545"}}), false},
      {"an audit entry grants nothing", with(ba, {{Kind::kOther, 0, 0, ""}}),
       false},
  };
  for (const WritableCase& c : cases) {
    SCOPED_TRACE(c.name);
    // lets_users_change is pure, so each case needs only the FolderSecurity it builds and no
    // folder on disk.
    EXPECT_EQ(lets_users_change(c.security), c.writable);
  }
}

TEST(Win32Errors, NativeStatusesMapToKinds) {
  struct Case {
    std::uint32_t status;
    ErrorKind kind;
  };
  for (const Case& c : {
           Case{0xC0000034, ErrorKind::kNotFound},       // name not found
           Case{0xC000003A, ErrorKind::kNotFound},       // path not found
           Case{0xC0000022, ErrorKind::kAccessDenied},   // access denied
           Case{0xC0000035, ErrorKind::kAlreadyExists},  // name collision
           Case{0xC00000BA, ErrorKind::kInvalid},        // is a directory
           Case{0xC0000103, ErrorKind::kInvalid},        // not a directory
       }) {
    SCOPED_TRACE(c.status);
    // The cast keeps the bit pattern of the unsigned status for the signed parameter.
    const Error error =
        error_from_ntstatus(static_cast<std::int32_t>(c.status));
    EXPECT_EQ(error.kind, c.kind) << error.message;
    char number[32];
    // The message must contain "NTSTATUS 0x" and eight upper-case hex digits, for example
    // "NTSTATUS 0xC0000034".
    std::snprintf(number, sizeof number, "NTSTATUS 0x%08X", c.status);
    EXPECT_NE(error.message.find(number), std::string::npos) << error.message;
  }
}

}  // namespace
}  // namespace quilmor::win32
