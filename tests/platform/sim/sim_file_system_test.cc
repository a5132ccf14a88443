/*
 * Tests a simulated Windows file system built from a MachineProfile that maps drive letters to
 * folders under a temporary host directory, covering listing, name look-up, deletion, file I/O and
 * permission checks. The fixture lays out a small drive C with a directory symlink inside
 * Windows\Temp, while drive E is mapped but has no host folder. Each test sets profile_ before it
 * builds a SimFileSystem, because denials, link tags and drives are supplied at construction. The
 * checks pin down which Windows path reaches which host path, which calls are refused with which
 * ErrorKind, and what the access log records.
 */
#include "platform/sim/sim_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/sim/sim_folder.h"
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
    // The link leads to a real folder outside Temp, so the listing and deletion tests can tell a
    // link apart from the folder it points at.
    std::filesystem::create_directory_symlink(
        dir_.path() / "drive_c/Users/ana",
        dir_.path() / "drive_c/Windows/Temp/link");
  }

  // Returns a pointer into entries, valid only while that vector lives, or nullptr when no entry
  // has exactly that name; the comparison is case-sensitive.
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
  // A lower-case drive and folder name plus a trailing separator still resolve, so case folding
  // and the trailing backslash are both exercised by this one call.
  const auto listed = fs.list_directory("c:\\windows\\TEMP\\");
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  // Three entries: a.tmp, sub and link. The symlink is listed as itself, not as the folder it
  // leads to.
  EXPECT_EQ(listed->size(), 3u);
  const DirectoryEntry* file = entry(*listed, "a.tmp");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size, 5u);
  EXPECT_EQ(file->attributes & file_attribute::kDirectory, 0u);
  // A file written now is dated after 2020 in 100-ns units since 1601.
  EXPECT_GT(file->write_time, 132'223'104'000'000'000u);
  // A plain folder carries only the directory attribute, with no reparse bit.
  EXPECT_EQ(entry(*listed, "sub")->attributes, file_attribute::kDirectory);
  const DirectoryEntry* link = entry(*listed, "link");
  ASSERT_NE(link, nullptr);
  EXPECT_NE(link->attributes & file_attribute::kReparsePoint, 0u);
  // A host symlink is reported with a tag whose name-surrogate bit is set.
  EXPECT_NE(link->reparse_tag & kReparseTagNameSurrogate, 0u);
  EXPECT_FALSE(fs.list_directory("C:\\nowhere").ok());
  // Drive E is in the profile but its folder was never created, which counts as not found rather
  // than invalid.
  EXPECT_EQ(fs.list_directory("E:\\").error().kind, ErrorKind::kNotFound);
}

// Both ways into the host folders take a name's spelling on disk: the
// look-up inside an open folder, and the walk of a path from its drive.
TEST_F(SimFileSystemTest, NamesTakeTheSpellingOnDiskOrStayAsGiven) {
  // Two host entries that differ only in case can exist side by side because the host file system
  // is case-sensitive, which is what lets the exact-spelling rule be tested.
  dir_.write("drive_c/Windows/system32/x", "");
  dir_.write("drive_c/Windows/System32/y", "");
  // host_name_in works relative to an open directory descriptor, so the test opens the Windows
  // folder itself.
  const int windows = ::open((dir_.path() / "drive_c/Windows").c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(windows, 0);
  sim::SimFileSystem fs(profile_);
  const std::string host = dir_.str() + "/drive_c/Windows/";
  const std::pair<const char*, const char*> cases[] = {
      {"Temp", "Temp"},
      {"tEMP", "Temp"},
      // Two entries that differ in case only: the one spelt so wins.
      {"system32", "system32"},
      {"System32", "System32"},
      {"New", "New"},  // nothing matches: a new entry
  };
  for (const auto& [name, on_disk] : cases) {
    SCOPED_TRACE(name);
    // An exact spelling is preferred over a case-insensitive match, and a name with no match comes
    // back unchanged.
    EXPECT_EQ(sim::host_name_in(windows, name), on_disk);
    // The drive's folder is spelt "Windows" on disk.
    const auto walked = fs.host_path(std::string("C:\\WINDOWS\\") + name);
    ASSERT_TRUE(walked.ok()) << walked.error().message;
    // The walked path is joined with '/': for example, C:\WINDOWS\tEMP becomes
    // <root>/drive_c/Windows/Temp.
    EXPECT_EQ(*walked, host + on_disk);
  }
  ::close(windows);
}

TEST_F(SimFileSystemTest,
       DenialsRefuseListingAndDeletionAndDeletionsAreRecorded) {
  // Denying a folder's path still lets open_folder succeed; the refusal shows only when the folder
  // is listed.
  profile_.denied_paths = {"C:\\Users\\ana"};
  // This denial uses a lower-case drive, forward slashes and an upper-case file name, yet it
  // matches C:\windows\TEMP\a.tmp below, so these paths are compared without regard to case or
  // separator style.
  profile_.denied_deletes = {"c:/windows/temp/A.TMP"};
  sim::SimFileSystem fs(profile_);
  auto ana = fs.open_folder("C:\\Users\\ana\\");
  ASSERT_TRUE(ana.ok()) << ana.error().message;
  EXPECT_EQ(ana.value()->list().error().kind, ErrorKind::kAccessDenied);

  auto temp = fs.open_folder("c:\\windows\\TEMP");
  ASSERT_TRUE(temp.ok()) << temp.error().message;
  Folder& folder = *temp.value();
  const auto always = [](const DirectoryEntry&) { return true; };
  // A denied deletion leaves the host file in place, and it is still logged as a failed kDelete.
  EXPECT_EQ(folder.delete_file_if("a.tmp", always).error().kind,
            ErrorKind::kAccessDenied);
  EXPECT_TRUE(
      std::filesystem::exists(dir_.path() / "drive_c/Windows/Temp/a.tmp"));
  // sub still holds b.log, so the removal fails and is logged as a failed kRemove.
  EXPECT_FALSE(folder.remove_folder("sub").ok());  // not empty
  // A folder and a link are no files: refused before any deletion.
  EXPECT_EQ(folder.delete_file_if("sub", always).error().kind,
            ErrorKind::kInvalid);
  EXPECT_EQ(folder.delete_file_if("link", always).error().kind,
            ErrorKind::kInvalid);
  // remove_folder refuses a link with kInvalid too, but unlike the two delete_file_if refusals
  // just above, this refusal is logged.
  EXPECT_EQ(folder.remove_folder("link").error().kind, ErrorKind::kInvalid);
  // Opening by another spelling succeeds, and the new folder keeps that spelling in its log
  // entries.
  auto sub = folder.open_folder("SUB");
  ASSERT_TRUE(sub.ok());
  const auto deleted = sub.value()->delete_file_if("b.log", always);
  ASSERT_TRUE(deleted.ok());
  EXPECT_TRUE(deleted->deleted);
  // With b.log gone the folder is empty, so this removal succeeds.
  ASSERT_TRUE(folder.remove_folder("sub").ok());
  // symlink_status does not follow the link, so this checks that the link itself survived the
  // refused calls; the next check shows its target's contents were untouched.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(
      dir_.path() / "drive_c/Windows/Temp/link")));
  EXPECT_TRUE(
      std::filesystem::exists(dir_.path() / "drive_c/Users/ana/NTUSER.DAT"));
  // Entries are named by the path the folder was opened with (the drive
  // letter in capitals).
  using Op = sim::FileAccess::Operation;
  // Five calls are logged, because the kInvalid refusals from delete_file_if add nothing. The
  // final bool records whether the call succeeded.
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
  // This host folder's name holds a backslash, which a Windows path can never name as a single
  // component.
  dir_.write("drive_c/odd\\name/x", "");
  // Jump is a symlink at the top of the drive, so even the first component of a path can be a
  // link.
  std::filesystem::create_directory_symlink(dir_.path() / "drive_c/Users",
                                            dir_.path() / "drive_c/Jump");
  sim::SimFileSystem fs(profile_);
  struct Case {
    const char* path;
    ErrorKind kind;
  };
  // A link (as the last or a middle component), a '..' step, a file used as a folder, a colon in a
  // name or a path with no drive each give kInvalid. Only a missing folder or drive gives
  // kNotFound. Note that open_folder refuses '..' outright, whereas host_path further down clamps
  // it at the drive's root.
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
  // The backslash name is hidden from the listing and is also refused when asked for directly.
  EXPECT_EQ(entry(*listed, "odd\\name"), nullptr);
  EXPECT_NE(entry(*listed, "Windows"), nullptr);
  EXPECT_EQ(root.value()->open_folder("odd\\name").error().kind,
            ErrorKind::kInvalid);
}

TEST_F(SimFileSystemTest, DeclaredLinkTagsAndExamineDenials) {
  // link_tags attach a reparse tag to a path; the second key differs in case from the file on disk
  // and still applies.
  profile_.link_tags = {{"C:\\Windows\\Temp\\sub", 0x8000'0017u},
                        {"c:\\windows\\temp\\A.TMP", 0xA000'0003u}};
  // denied_examine blocks metadata for this path, and it is matched below through a lower-case
  // 'temp'.
  profile_.denied_examine = {"C:\\Windows\\Temp"};
  sim::SimFileSystem fs(profile_);
  const auto listed = fs.list_directory("C:\\Windows\\Temp");
  ASSERT_TRUE(listed.ok());
  // A reparse point without the name-surrogate bit is still a folder.
  const DirectoryEntry* sub = entry(*listed, "sub");
  // With a declared tag, sub keeps its directory attribute and also gains the reparse attribute.
  EXPECT_EQ(sub->attributes,
            file_attribute::kDirectory | file_attribute::kReparsePoint);
  EXPECT_EQ(sub->reparse_tag, 0x8000'0017u);
  const DirectoryEntry* file = entry(*listed, "a.tmp");
  EXPECT_EQ(file->reparse_tag, 0xA000'0003u);
  EXPECT_EQ(fs.metadata("C:\\Windows\\temp").error().kind,
            ErrorKind::kAccessDenied);
  // A denial on a folder does not extend to metadata for the entries inside it.
  EXPECT_TRUE(fs.metadata("C:\\Windows\\Temp\\a.tmp").ok());
}

// Reduces a Result of any type to a Status, so calls with different result types can share one
// table of checks.
template <class T>
Status status_of(const Result<T>& result) {
  if (!result) return result.error();
  return {};
}

// A call that would wait on a pipe ends the test binary (SIGALRM) instead
// of hanging it.
class HangGuard {
 public:
  // alarm arms a single SIGALRM after 120 s, whose default action ends the process; the
  // destructor's alarm(0) cancels it once the test is over.
  HangGuard() { ::alarm(120); }
  ~HangGuard() { ::alarm(0); }
};

class OwnFileTest : public SimFileSystemTest {
 protected:
  // Every entry in Q is named .log or .txt, but only plain.log is a regular file: the others are a
  // link to a file, a link to a missing file, a FIFO and a folder. mkfifo is checked with EXPECT
  // because gtest's fatal ASSERT cannot be used in a constructor.
  OwnFileTest() {
    dir_.write("drive_c/Q/target.txt", "elsewhere");
    std::filesystem::create_symlink(dir_.path() / "drive_c/Q/target.txt",
                                    dir_.path() / "drive_c/Q/link.log");
    std::filesystem::create_symlink(dir_.path() / "drive_c/Q/created.txt",
                                    dir_.path() / "drive_c/Q/dangling.log");
    EXPECT_EQ(::mkfifo((dir_.path() / "drive_c/Q/pipe.log").c_str(), 0644), 0);
    std::filesystem::create_directories(dir_.path() / "drive_c/Q/folder.log");
    dir_.write("drive_c/Q/plain.log", "abc");
  }
};

TEST_F(OwnFileTest, OnlyRegularFilesAreReadWrittenOrAppended) {
  // Opening a FIFO blocks until its other end is opened, so a call that opened pipe.log would hang
  // without the guard.
  HangGuard guard;
  sim::SimFileSystem fs(profile_);
  using Call = std::function<Status(const std::string&)>;
  // Each call is wrapped to return a Status, so one loop can run every call against every refused
  // path.
  const std::pair<std::string, Call> calls[] = {
      {"read_own_file",
       [&](const std::string& p) {
         return status_of(fs.read_own_file(p, kSettingsFileBytes));
       }},
      {"append_file",
       [&](const std::string& p) { return fs.append_file(p, "new"); }},
      {"write_new_file",
       [&](const std::string& p) { return fs.write_new_file(p, "new"); }},
  };
  // Spelt in another letter case too: the case walk must not follow the
  // link either.
  const char* refused[] = {"C:\\Q\\link.log",     "C:\\q\\LINK.LOG",
                           "C:\\Q\\dangling.log", "C:\\Q\\pipe.log",
                           "C:\\Q\\PIPE.LOG",     "C:\\Q\\folder.log"};
  for (const auto& [what, call] : calls) {
    for (const char* path : refused) {
      SCOPED_TRACE(what + " " + path);
      const Status s = call(path);
      ASSERT_FALSE(s.ok());
      // write_new_file never replaces an existing entry, whatever it is.
      if (what == "write_new_file") {
        EXPECT_EQ(s.error().kind, ErrorKind::kAlreadyExists);
      } else {
        EXPECT_EQ(s.error().kind, ErrorKind::kInvalid) << s.error().message;
        EXPECT_NE(s.error().message.find("not a regular file"),
                  std::string::npos)
            << s.error().message;
      }
    }
  }
  // Nothing reached what the links point at.
  EXPECT_EQ(dir_.read("drive_c/Q/target.txt"), "elsewhere");
  // dangling.log points at a file that does not exist, so a write that followed the link would
  // have created created.txt.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "drive_c/Q/created.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() / "drive_c/Q/link.log"));

  // A regular file, spelt as stored or not.
  ASSERT_TRUE(fs.append_file("C:\\q\\PLAIN.log", "def").ok());
  // Appending through the differently spelt path extended the stored plain.log: 'abc' plus 'def'
  // reads back as 'abcdef'.
  EXPECT_EQ(fs.read_own_file("C:\\Q\\plain.log", kSettingsFileBytes).value(),
            "abcdef");
  ASSERT_TRUE(fs.write_new_file("C:\\Q\\new.json", "{}").ok());
  EXPECT_EQ(fs.read_own_file("C:\\Q\\new.json", kSettingsFileBytes).value(),
            "{}");
  // append_file creates a missing file instead of failing.
  ASSERT_TRUE(fs.append_file("C:\\Q\\fresh.log", "1").ok());
  EXPECT_EQ(dir_.read("drive_c/Q/fresh.log"), "1");
  EXPECT_EQ(
      fs.read_own_file("C:\\Q\\missing.json", kSettingsFileBytes).error().kind,
      ErrorKind::kNotFound);
  // read_file, for the administrator's settings, still follows a link.
  EXPECT_EQ(fs.read_file("C:\\Q\\link.log").value(), "elsewhere");
}

TEST_F(OwnFileTest, ExamineEntryReportsTheEntryItself) {
  // A declared tag on a regular file makes it report as a reparse point.
  profile_.link_tags = {{"C:\\Q\\plain.log", 0x8000'0017u}};
  profile_.denied_examine = {"C:\\Q\\new.json"};
  sim::SimFileSystem fs(profile_);
  struct Case {
    const char* path;
    std::uint32_t attributes;
    std::uint32_t tag;
    std::uint64_t size;
  };
  // target.txt holds 'elsewhere', which is 9 bytes. The links report size 0 and the symlink tag
  // instead of their target's data, and plain.log's declared tag also makes its size read 0.
  const Case cases[] = {
      {"C:\\Q\\target.txt", 0, 0, 9},
      {"c:\\q\\LINK.log", file_attribute::kReparsePoint, kReparseTagSymlink, 0},
      {"C:\\Q\\dangling.log", file_attribute::kReparsePoint, kReparseTagSymlink,
       0},
      // A trailing separator names the link all the same.
      {"C:\\Windows\\Temp\\link\\",
       file_attribute::kReparsePoint | file_attribute::kDirectory,
       kReparseTagSymlink, 0},
      {"C:\\Q\\folder.log", file_attribute::kDirectory, 0, 0},
      {"C:\\Q\\pipe.log", 0, 0, 0},
      {"C:\\Q\\plain.log", file_attribute::kReparsePoint, 0x8000'0017u, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto entry = fs.examine_entry(c.path);
    ASSERT_TRUE(entry.ok()) << entry.error().message;
    EXPECT_EQ(entry->attributes, c.attributes);
    EXPECT_EQ(entry->reparse_tag, c.tag);
    EXPECT_EQ(entry->size, c.size);
    // Every entry has a write time, including the dangling link and the FIFO.
    EXPECT_GT(entry->write_time, 132'223'104'000'000'000u);
  }
  // The name returned is the spelling on disk, not the one asked for.
  EXPECT_EQ(fs.examine_entry("C:\\Q\\LINK.log")->name, "link.log");
  EXPECT_EQ(fs.examine_entry("C:\\Q\\missing").error().kind,
            ErrorKind::kNotFound);
  // The file is created only now, and the examine denial then answers kAccessDenied for it.
  dir_.write("drive_c/Q/new.json", "");
  EXPECT_EQ(fs.examine_entry("C:\\Q\\new.json").error().kind,
            ErrorKind::kAccessDenied);
}

TEST_F(SimFileSystemTest, PrivateFoldersAndFoldersUsersMayWriteTo) {
  sim::SimFileSystem fs(profile_);
  const auto mode = [&](const std::string& relative) {
    // The mask 07777 keeps the permission and setuid, setgid and sticky bits and drops the
    // file-type bits.
    struct stat info {};
    EXPECT_EQ(::stat((dir_.path() / relative).c_str(), &info), 0) << relative;
    return info.st_mode & 07777;
  };
  ::chmod((dir_.path() / "drive_c/Users").c_str(), 0775);
  ASSERT_TRUE(
      fs.create_private_directories("C:\\Users\\ProgramData\\Quilmor\\logs")
          .ok());
  EXPECT_EQ(mode("drive_c/Users"), 0775u);  // an existing folder keeps its own
  EXPECT_EQ(mode("drive_c/Users/ProgramData"), 0700u);
  EXPECT_EQ(mode("drive_c/Users/ProgramData/Quilmor"), 0700u);
  EXPECT_EQ(mode("drive_c/Users/ProgramData/Quilmor/logs"), 0700u);
  // Creating folders that already exist, spelt in another case, succeeds.
  EXPECT_TRUE(fs.create_private_directories("c:\\users\\programdata").ok());
  // A path that runs through a file cannot be created.
  EXPECT_FALSE(
      fs.create_private_directories("C:\\Users\\ana\\NTUSER.DAT").ok());

  // In these cases writable_by_users is true when the group or other write bit (020 or 002) is
  // set. 0775 and 0757 each have one of them, 0722 and 01777 have both, and 0700 and 0755 have
  // neither.
  const std::pair<mode_t, bool> cases[] = {{0700, false}, {0755, false},
                                           {0775, true},  {0757, true},
                                           {0722, true},  {01777, true}};
  for (const auto& [bits, writable] : cases) {
    ::chmod((dir_.path() / "drive_c/Users/ProgramData").c_str(), bits);
    EXPECT_EQ(fs.writable_by_users("C:\\Users\\ProgramData").value(), writable)
        << std::oct << bits;
  }
  EXPECT_EQ(fs.writable_by_users("C:\\nowhere").error().kind,
            ErrorKind::kNotFound);
}

TEST_F(SimFileSystemTest, NamesNtfsCouldNotHoldAreRefusedAndNeverListed) {
  // Host names no Windows entry can have: a backslash would make the
  // joined path "C:\x\a\b" name the file b of the folder a, and
  // "C:\x\..\..\outside" a file above the drive.
  dir_.write("drive_c/x/a/b", "keep");
  dir_.write("drive_c/x/a\\b", "");
  dir_.write("drive_c/x/..\\..\\outside", "");
  dir_.write("drive_c/x/what?", "");
  dir_.write("drive_c/x/new\nline", "");
  dir_.write("drive_c/x/ok.txt", "");
  // This file sits at the profile root, one level above drive_c, to show that '..' cannot reach
  // it.
  dir_.write("outside.txt", "profile root");
  sim::SimFileSystem fs(profile_);
  const auto listed = fs.list_directory("C:\\x");
  ASSERT_TRUE(listed.ok());
  std::vector<std::string> names;
  for (const DirectoryEntry& e : *listed) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  // Only names a Windows entry could carry are listed; 'a' is the real folder that holds b.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ok.txt"}));

  // Each path has a component holding a character refused in names: ?, a line feed, a colon, *, <
  // and >, a quote, | or an escape byte.
  const char* refused[] = {"C:\\x\\what?",    "C:\\x\\new\nline",
                           "C:\\x\\a:stream", "C:\\x\\*",
                           "C:\\x\\<a>",      "C:\\x\\\"q\"",
                           "C:\\x\\a|b",      "C:\\x\\esc\x1b\\ok.txt"};
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    // Every call that takes a path is tried, and each must refuse with kInvalid rather than
    // kNotFound. move_file is given a bad destination and rename_file a bad source.
    const std::pair<const char*, Status> calls[] = {
        {"metadata", status_of(fs.metadata(path))},
        {"examine_entry", status_of(fs.examine_entry(path))},
        {"read_file", status_of(fs.read_file(path))},
        {"read_own_file",
         status_of(fs.read_own_file(path, kSettingsFileBytes))},
        {"list_directory", status_of(fs.list_directory(path))},
        {"writable_by_users", status_of(fs.writable_by_users(path))},
        {"create_directories", fs.create_directories(path)},
        {"create_private_directories", fs.create_private_directories(path)},
        {"write_new_file", fs.write_new_file(path, "x")},
        {"append_file", fs.append_file(path, "x")},
        {"open_folder", status_of(fs.open_folder(path))},
        {"move_file", fs.move_file("C:\\x\\ok.txt", path)},
        {"rename_file", fs.rename_file(path, "C:\\x\\z")},
    };
    for (const auto& [what, status] : calls) {
      ASSERT_FALSE(status.ok()) << what;
      EXPECT_EQ(status.error().kind, ErrorKind::kInvalid) << what;
    }
  }
  // The host files with such names are untouched, and the good one was
  // not moved.
  EXPECT_EQ(dir_.read("drive_c/x/a/b"), "keep");
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "drive_c/x/what?"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "drive_c/x/ok.txt"));

  // ".." stops at the drive's root, as on Windows.
  EXPECT_EQ(fs.host_path("C:\\..\\..\\x\\ok.txt").value(),
            dir_.str() + "/drive_c/x/ok.txt");
  // C:\..\outside.txt clamps to drive_c/outside.txt, which does not exist, so the profile root's
  // outside.txt stays out of reach.
  EXPECT_EQ(fs.read_file("C:\\..\\outside.txt").error().kind,
            ErrorKind::kNotFound);
  // '.' is dropped and 'a\..' cancels out, leaving x\ok.txt.
  EXPECT_EQ(fs.host_path("C:\\x\\.\\a\\..\\ok.txt").value(),
            dir_.str() + "/drive_c/x/ok.txt");
}

}  // namespace
}  // namespace quilmor
