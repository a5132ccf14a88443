// FileSystem port: what every backend must answer for files and folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "contract/backend.h"

namespace quilmor::contract {
namespace {

// Each test gets its own backend with no registry content and no tools, plus a fresh scratch
// folder. at() joins names onto that folder with backslashes because the ports take Windows paths
// on both backends.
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

  // Returns a pointer into entries, valid only while that vector lives unchanged, or nullptr when
  // no entry has exactly this name.
  const DirectoryEntry* find(const std::vector<DirectoryEntry>& entries,
                             const std::string& name) {
    const auto it =
        std::find_if(entries.begin(), entries.end(),
                     [&](const DirectoryEntry& e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
  }

  // A delete_file_if selector that accepts whatever entry it is shown.
  static bool always(const DirectoryEntry&) { return true; }

  std::unique_ptr<Backend> backend_;
  std::string root_;
};

TEST_F(FileSystemContract, CreatesNestedFoldersAndAcceptsExistingOnes) {
  ASSERT_TRUE(fs().create_directories(at("a\\b\\c")).ok());
  // A second call on a path that already exists must still succeed.
  EXPECT_TRUE(fs().create_directories(at("a\\b\\c")).ok());
  const auto meta = fs().metadata(at("a\\b"));
  ASSERT_TRUE(meta.ok());
  EXPECT_TRUE(meta->is_directory);
}

TEST_F(FileSystemContract, CreateDirectoriesFailsOverAFile) {
  ASSERT_TRUE(fs().write_new_file(at("plain"), "x").ok());
  // Both a file at the path itself and a file standing where a parent folder should be make it
  // fail.
  EXPECT_FALSE(fs().create_directories(at("plain")).ok());
  EXPECT_FALSE(fs().create_directories(at("plain\\below")).ok());
}

TEST_F(FileSystemContract, WritesNewFilesOnceAndReadsThemBack) {
  // The explicit length keeps the NUL byte inside the string. Counted, the 19 bytes end at the
  // carriage return, so the final line feed is not part of the data.
  const std::string data("bytes \xC3\xA9\0 and more\r\n", 19);
  ASSERT_TRUE(fs().write_new_file(at("f.txt"), data).ok());
  // The repeated write must fail with kAlreadyExists and leave the first bytes in place, as the
  // read below shows.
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
  // An empty append succeeds and adds nothing.
  ASSERT_TRUE(fs().append_file(at("log.txt"), "").ok());
  ASSERT_TRUE(fs().append_file(at("log.txt"), "second \xC3\xA9\r\n").ok());
  const auto read = fs().read_file(at("log.txt"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "first\r\nsecond \xC3\xA9\r\n");
  // Append creates the file but not its folder, and it refuses a folder as its target.
  EXPECT_FALSE(fs().append_file(at("missing\\log.txt"), "x").ok());
  ASSERT_TRUE(fs().create_directories(at("folder")).ok());
  EXPECT_FALSE(fs().append_file(at("folder"), "x").ok());
}

TEST_F(FileSystemContract, RenameReplacesTheTargetAndReportsAMissingSource) {
  ASSERT_TRUE(fs().write_new_file(at("a.log"), "new").ok());
  ASSERT_TRUE(fs().write_new_file(at("b.log"), "old").ok());
  // The rename overwrites b.log: afterwards a.log is gone and b.log holds a.log's text.
  ASSERT_TRUE(fs().rename_file(at("a.log"), at("b.log")).ok());
  EXPECT_EQ(fs().metadata(at("a.log")).error().kind, ErrorKind::kNotFound);
  const auto read = fs().read_file(at("b.log"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "new");
  ASSERT_TRUE(fs().rename_file(at("b.log"), at("c.log")).ok());
  // By now a.log was moved onto b.log and b.log onto c.log, so this source is missing and must
  // report kNotFound.
  const Status missing = fs().rename_file(at("a.log"), at("d.log"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::kNotFound);
}

TEST_F(FileSystemContract, MissingEntriesAreNotFound) {
  // A missing leaf and a path under a missing folder both count as kNotFound. For list_directory
  // only the failure itself is required.
  for (const std::string& path : {at("missing"), at("missing\\deeper")}) {
    SCOPED_TRACE(path);
    const auto meta = fs().metadata(path);
    ASSERT_FALSE(meta.ok());
    EXPECT_EQ(meta.error().kind, ErrorKind::kNotFound);
    const auto read = fs().read_file(path);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, ErrorKind::kNotFound);
    EXPECT_FALSE(fs().list_directory(path).ok());
    const auto opened = fs().open_folder(path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, ErrorKind::kNotFound);
  }
  auto root = fs().open_folder(root_);
  ASSERT_TRUE(root.ok()) << root.error().message;
  // Through a held folder the failure is required but its kind is left open.
  EXPECT_FALSE(root.value()->delete_file_if("missing", always).ok());
  EXPECT_FALSE(root.value()->remove_folder("missing").ok());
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
  // The folder carries the directory bit and no reparse-point bit, and the file carries neither.
  EXPECT_NE(sub->attributes & file_attribute::kDirectory, 0u);
  EXPECT_EQ(sub->attributes & file_attribute::kReparsePoint, 0u);
  EXPECT_EQ(five->attributes & file_attribute::kDirectory, 0u);
  EXPECT_EQ(five->size, 5u);
  EXPECT_EQ(empty->size, 0u);

  // Write times are FILETIMEs close to the clock's now.
  const std::int64_t now = backend_->platform().clock.now_utc().seconds;
  // utc_from_filetime turns the FILETIME into seconds. The check allows 24 * 3600 = 86400 seconds
  // either side of the clock's reading.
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

TEST_F(FileSystemContract, HeldFoldersDeleteFilesAndRemoveEmptyFolders) {
  ASSERT_TRUE(fs().create_directories(at("d\\e\\inner")).ok());
  ASSERT_TRUE(fs().write_new_file(at("d\\f"), "12345").ok());
  auto d = fs().open_folder(at("d"));
  ASSERT_TRUE(d.ok()) << d.error().message;
  // path() gives back the path the folder was opened with.
  EXPECT_EQ(d.value()->path(), at("d"));
  const auto listed = d.value()->list();
  ASSERT_TRUE(listed.ok());
  // Two entries: the folder e and the file f.
  EXPECT_EQ(listed->size(), 2u);

  // A folder is no file; a file is no folder.
  EXPECT_EQ(d.value()->delete_file_if("e", always).error().kind,
            ErrorKind::kInvalid);
  // Deleting the folder e as a file is kInvalid. Opening the file f as a folder fails, with its
  // kind left open.
  EXPECT_FALSE(d.value()->open_folder("f").ok());
  EXPECT_FALSE(d.value()->remove_folder("e").ok());  // not empty

  // The selector sees what the open file shows; refusing keeps the file.
  DirectoryEntry seen;
  // The selector receives the entry read from the opened file and returns false. The call succeeds
  // with deleted false and f still present, and seen must describe f's size, attributes and write
  // time.
  const auto kept = d.value()->delete_file_if("f", [&](const auto& entry) {
    seen = entry;
    return false;
  });
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  EXPECT_FALSE(kept->deleted);
  EXPECT_EQ(seen.size, 5u);
  EXPECT_EQ(seen.attributes & file_attribute::kDirectory, 0u);
  const std::int64_t now = backend_->platform().clock.now_utc().seconds;
  EXPECT_LE(std::abs(utc_from_filetime(seen.write_time).seconds - now),
            24 * 3600);
  EXPECT_TRUE(fs().metadata(at("d\\f")).ok());

  // With always, the same call removes f and still reports in seen the entry it judged.
  const auto gone = d.value()->delete_file_if("f", always);
  ASSERT_TRUE(gone.ok()) << gone.error().message;
  EXPECT_TRUE(gone->deleted);
  EXPECT_EQ(gone->seen.size, 5u);
  EXPECT_EQ(fs().metadata(at("d\\f")).error().kind, ErrorKind::kNotFound);

  auto e = d.value()->open_folder("e");
  ASSERT_TRUE(e.ok()) << e.error().message;
  ASSERT_TRUE(e.value()->remove_folder("inner").ok());
  e.value().reset();  // Windows removes no folder held open
  ASSERT_TRUE(d.value()->remove_folder("e").ok());
  EXPECT_FALSE(fs().metadata(at("d\\e")).ok());
  // Windows keeps no log of these; there the outcomes above are the
  // contract.
  if (const auto log = backend_->access_log()) {
    // The failed remove of the non-empty e comes first. The kInvalid delete of e and the refused
    // delete of f leave no line, and the three later calls each appear once, in call order.
    EXPECT_EQ(*log, (std::vector<std::string>{
                        "remove " + at("d\\e") + ": failed",
                        "delete " + at("d\\f") + ": ok",
                        "remove " + at("d\\e\\inner") + ": ok",
                        "remove " + at("d\\e") + ": ok",
                    }));
  }
}

// What a local user can do to a folder the agent walks: a link on the way
// to it, a link inside it, and the folder swapped for a link after it was
// opened. Nothing reaches the link's target.
TEST_F(FileSystemContract, HeldFoldersNeverGoThroughALink) {
  // victim holds a file no link may reach, and walk\owned holds a file of the same name that may
  // be deleted.
  ASSERT_TRUE(fs().create_directories(at("victim")).ok());
  ASSERT_TRUE(fs().write_new_file(at("victim\\precious"), "keep").ok());
  ASSERT_TRUE(fs().create_directories(at("walk\\owned")).ok());
  ASSERT_TRUE(fs().write_new_file(at("walk\\owned\\precious"), "mine").ok());
  ASSERT_TRUE(backend_->make_directory_link(at("walk\\jump"), at("victim")))
      << backend_->name() << " cannot make a directory link";

  // Opening by path is kInvalid both when the link is the last component and when it lies on the
  // way to a deeper name.
  for (const std::string& path : {at("walk\\jump"), at("walk\\jump\\x")}) {
    const auto opened = fs().open_folder(path);
    ASSERT_FALSE(opened.ok()) << path;
    EXPECT_EQ(opened.error().kind, ErrorKind::kInvalid) << path;
  }
  auto walk = fs().open_folder(at("walk"));
  ASSERT_TRUE(walk.ok()) << walk.error().message;
  // Through the held walk folder, opening the link or deleting it as a file is kInvalid. Removing
  // it must fail, kind left open.
  EXPECT_EQ(walk.value()->open_folder("jump").error().kind,
            ErrorKind::kInvalid);
  EXPECT_EQ(walk.value()->delete_file_if("jump", always).error().kind,
            ErrorKind::kInvalid);
  EXPECT_FALSE(walk.value()->remove_folder("jump").ok());

  // Held open, then renamed away and replaced by a link to the victim.
  auto owned = walk.value()->open_folder("owned");
  ASSERT_TRUE(owned.ok()) << owned.error().message;
  // owned stays open while its folder moves to walk\moved and a link to victim takes its old name.
  ASSERT_TRUE(fs().move_file(at("walk\\owned"), at("walk\\moved")).ok());
  ASSERT_TRUE(backend_->make_directory_link(at("walk\\owned"), at("victim")));
  // The delete goes through the held handle, so it removes the file now in walk\moved and leaves
  // victim\precious unchanged.
  const auto deleted = owned.value()->delete_file_if("precious", always);
  ASSERT_TRUE(deleted.ok()) << deleted.error().message;
  EXPECT_TRUE(deleted->deleted);
  const auto victim = fs().read_file(at("victim\\precious"));
  ASSERT_TRUE(victim.ok());
  EXPECT_EQ(*victim, "keep");
  EXPECT_EQ(fs().metadata(at("walk\\moved\\precious")).error().kind,
            ErrorKind::kNotFound);
}

// The run log and the cache: a folder, or a link, in their place is
// refused, and nothing is written through it.
TEST_F(FileSystemContract, OwnFilesAreRegularFilesOnly) {
  ASSERT_TRUE(fs().create_directories(at("target")).ok());
  ASSERT_TRUE(fs().write_new_file(at("target\\other.log"), "other").ok());
  ASSERT_TRUE(fs().write_new_file(at("own.log"), "mine").ok());
  // read_own_file reads within kSettingsFileBytes. A folder at the path is kInvalid, and both
  // append and create fail on it.
  const auto own = fs().read_own_file(at("own.log"), kSettingsFileBytes);
  ASSERT_TRUE(own.ok()) << own.error().message;
  EXPECT_EQ(*own, "mine");
  ASSERT_TRUE(fs().append_file(at("own.log"), "+").ok());
  EXPECT_EQ(fs().read_own_file(at("target"), kSettingsFileBytes).error().kind,
            ErrorKind::kInvalid);
  EXPECT_FALSE(fs().append_file(at("target"), "x").ok());
  EXPECT_FALSE(fs().write_new_file(at("target"), "x").ok());
  // examine_entry describes the entry itself. After the appended "+", "mine" has grown to 5 bytes.
  const auto plain = fs().examine_entry(at("own.log"));
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  EXPECT_FALSE(is_link(*plain));
  EXPECT_EQ(plain->size, 5u);
}

TEST_F(FileSystemContract, OwnFilesRefuseALinkInTheirPlace) {
  ASSERT_TRUE(fs().create_directories(at("target")).ok());
  ASSERT_TRUE(fs().write_new_file(at("target\\other.log"), "other").ok());
  ASSERT_TRUE(backend_->make_directory_link(at("linked"), at("target")))
      << backend_->name() << " cannot make a directory link";
  // Both the own-file read and the settings read refuse the link with kInvalid instead of
  // following it.
  EXPECT_EQ(fs().read_own_file(at("linked"), kSettingsFileBytes).error().kind,
            ErrorKind::kInvalid);
  // A file the administrator named is refused the same way.
  EXPECT_EQ(
      fs().read_settings_file(at("linked"), kSettingsFileBytes).error().kind,
      ErrorKind::kInvalid);
  EXPECT_FALSE(fs().append_file(at("linked"), "x").ok());
  EXPECT_FALSE(fs().write_new_file(at("linked"), "x").ok());
  // Unlike metadata below, examine_entry reports the link itself rather than its target.
  const auto entry = fs().examine_entry(at("linked"));
  ASSERT_TRUE(entry.ok()) << entry.error().message;
  EXPECT_TRUE(is_link(*entry));
  // The target's file is unchanged after the refused writes through the link.
  EXPECT_EQ(*fs().read_file(at("target\\other.log")), "other");
}

// A read stops one byte past its bound: a file of exactly the bound is
// read, one byte more is refused, for the agent's own files and for
// settings files alike.
TEST_F(FileSystemContract, ReadsAreBounded) {
  const std::string whole(1000, 'x');
  ASSERT_TRUE(fs().write_new_file(at("bounded.txt"), whole).ok());
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "read_own_file" : "read_settings_file");
    // The same checks run against both readers.
    const auto read = [&](std::uint64_t bound) {
      return own ? fs().read_own_file(at("bounded.txt"), bound)
                 : fs().read_settings_file(at("bounded.txt"), bound);
    };
    // With a 1000-byte file, bound 1000 reads it whole. Bound 999 is refused with kInvalid and a
    // message naming the bound, and bound 0 is refused too.
    const auto exact = read(1000);
    ASSERT_TRUE(exact.ok()) << exact.error().message;
    EXPECT_EQ(*exact, whole);
    const auto longer = read(999);
    ASSERT_FALSE(longer.ok());
    EXPECT_EQ(longer.error().kind, ErrorKind::kInvalid);
    EXPECT_NE(longer.error().message.find("longer than 999 bytes"),
              std::string::npos)
        << longer.error().message;
    EXPECT_FALSE(read(0).ok());
  }
}

// Settings files: "." and ".." are resolved by the text, and a folder or a
// missing file is refused as for the agent's own files (a link: below).
TEST_F(FileSystemContract, SettingsFilesAreRegularFilesOnly) {
  ASSERT_TRUE(fs().create_directories(at("conf\\sub")).ok());
  ASSERT_TRUE(fs().write_new_file(at("conf\\.env"), "A=1\n").ok());
  // conf\sub\..\.\.env reduces by its text to conf\.env, whose content comes back.
  const auto dotted =
      fs().read_settings_file(at("conf\\sub\\..\\.\\.env"), kSettingsFileBytes);
  ASSERT_TRUE(dotted.ok()) << dotted.error().message;
  EXPECT_EQ(*dotted, "A=1\n");
  // A folder gives kInvalid while a missing file gives kNotFound, so the two cases keep different
  // kinds.
  EXPECT_EQ(
      fs().read_settings_file(at("conf"), kSettingsFileBytes).error().kind,
      ErrorKind::kInvalid);
  EXPECT_EQ(fs().read_settings_file(at("conf\\missing"), kSettingsFileBytes)
                .error()
                .kind,
            ErrorKind::kNotFound);
}

TEST_F(FileSystemContract, PrivateFoldersAreClosedToUsers) {
  ASSERT_TRUE(fs().create_private_directories(at("own\\logs")).ok());
  // A second call on existing private folders succeeds.
  EXPECT_TRUE(fs().create_private_directories(at("own\\logs")).ok());
  for (const std::string& path : {at("own"), at("own\\logs")}) {
    // writable_by_users must succeed and answer false for the parent as well as the leaf.
    const auto open = fs().writable_by_users(path);
    ASSERT_TRUE(open.ok()) << path << ": " << open.error().message;
    EXPECT_FALSE(*open) << path;
  }
  // The private folders still accept a new file from the agent itself.
  ASSERT_TRUE(fs().write_new_file(at("own\\logs\\agent.log"), "x").ok());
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
  // A listed link shows the reparse-point attribute and a reparse tag with the name-surrogate bit,
  // on both backends.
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
  // Size 1000 is the file written in target, reached by a path through the link.
  EXPECT_EQ(inner->size, 1000u);
}

TEST_F(FileSystemContract, CurrentDirectoryIsKnown) {
  // current_directory must hold a value, and that path must not be empty.
  const auto cwd = fs().current_directory();
  ASSERT_TRUE(cwd.has_value());
  EXPECT_FALSE(cwd->empty());
}

}  // namespace
}  // namespace quilmor::contract
