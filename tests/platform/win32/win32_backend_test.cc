// Windows-only rules of the Win32 backend, beyond the shared contract.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/text.h"
#include "common/command_line.h"
#include "platform/win32/win_error.h"
#include "platform/win32/win_platform.h"
#include "platform/win32/test_paths.h"

namespace quilmor::win32 {
namespace {

namespace fs = std::filesystem;
using testing::path_of;
using testing::utf8_path;

// Keeps PATH and the current directory as they were.
class Win32Backend : public ::testing::Test {
 protected:
  // Saving here and restoring in TearDown keeps a test's PATH or directory changes out of later
  // tests, even when an ASSERT ends the test early.
  void SetUp() override {
    old_path_ = env().get("PATH").value_or("");
    old_cwd_ = fs::current_path();
  }
  // The directory restore ignores errors, so TearDown never throws.
  void TearDown() override {
    (void)env().set("PATH", old_path_);
    std::error_code ignored;
    fs::current_path(old_cwd_, ignored);
  }
  Platform& platform() { return machine_.platform(); }
  Environment& env() { return platform().env; }

  WinMachine machine_;
  std::string old_path_;
  fs::path old_cwd_;
};

TEST_F(Win32Backend, EnvironmentNamesIgnoreLetterCase) {
  ASSERT_TRUE(env().set("Quilmor_Mixed_Case", "v").ok());
  // Both lookups must find the variable that was set with mixed letter case.
  EXPECT_EQ(env().get("QUILMOR_MIXED_CASE"), "v");
  EXPECT_EQ(env().get("quilmor_mixed_case"), "v");
}

// The agent's own folder holds quilmor_fake_tool.exe beside this program;
// CreateProcessW would find it there first, the runner must not.
TEST_F(Win32Backend, TheProgramsOwnFolderIsNotSearched) {
  const fs::path tool = testing::fake_tool_path();
  ASSERT_TRUE(fs::exists(tool));
  // While the tool's folder is absent from PATH, run must fail, although the file sits beside this
  // program.
  EXPECT_FALSE(platform().processes.run("quilmor_fake_tool", "--say x").ok());

  // The same tool is found once its folder is on PATH.
  ASSERT_TRUE(
      env().set("PATH", utf8_path(tool.parent_path()) + ";" + old_path_).ok());
  const auto ran = platform().processes.run("quilmor_fake_tool", "--say x");
  ASSERT_TRUE(ran.ok()) << ran.error().message;
  // The test expects "--say x" to come back as a single output line "x".
  EXPECT_EQ(lines(ran->stdout_bytes), std::vector<std::string>{"x"});
}

// "." or an empty entry in PATH would name the current directory.
TEST_F(Win32Backend, RelativePathEntriesAreNotSearched) {
  const fs::path tool = testing::fake_tool_path();
  // The tool's own folder becomes current, so "." and an empty entry would resolve to it, and ".."
  // and "bin" would resolve relative to it.
  fs::current_path(tool.parent_path());
  // A leading ";" yields an empty first entry. Each prefix is placed before the saved PATH, so
  // only the relative entry could have led to the tool.
  for (const char* prefix : {".;", ";", "..;", "bin;"}) {
    SCOPED_TRACE(prefix);
    ASSERT_TRUE(env().set("PATH", std::string(prefix) + old_path_).ok());
    EXPECT_FALSE(platform().processes.run("quilmor_fake_tool", "").ok());
  }
}

TEST_F(Win32Backend, SystemDirectoryToolsAreFoundWithoutPath) {
  // With PATH empty, find_program must still resolve cmd. Running "cmd.exe /c exit 7" then checks
  // that the exit code comes through unchanged.
  ASSERT_TRUE(env().set("PATH", "").ok());
  const auto path = WinProcessRunner::find_program("cmd");
  ASSERT_TRUE(path.has_value());
  const auto ran = platform().processes.run("cmd.exe", "/c exit 7");
  ASSERT_TRUE(ran.ok()) << ran.error().message;
  EXPECT_EQ(ran->exit_code, 7);
}

struct NativeErrorCase {
  std::uint32_t code;
  ErrorKind kind;
  const char* number;
};

// Each case checks the mapped kind and that the message contains the literal "(error N)" text. The
// size check demands more than that text plus two characters, so a message that holds only the
// number fails.
TEST(Win32Errors, NativeCodesMapToKindsWithTheSystemText) {
  for (const NativeErrorCase& c : {
           NativeErrorCase{2, ErrorKind::kNotFound, "(error 2)"},
           NativeErrorCase{3, ErrorKind::kNotFound, "(error 3)"},
           NativeErrorCase{5, ErrorKind::kAccessDenied, "(error 5)"},
           NativeErrorCase{80, ErrorKind::kAlreadyExists, "(error 80)"},
           NativeErrorCase{87, ErrorKind::kInvalid, "(error 87)"},
           NativeErrorCase{32, ErrorKind::kIo, "(error 32)"},
       }) {
    SCOPED_TRACE(c.code);
    const Error error = error_from_win32(c.code);
    EXPECT_EQ(error.kind, c.kind);
    // The system's own sentence comes first, then the number.
    EXPECT_GT(error.message.size(), std::string(c.number).size() + 2)
        << error.message;
    EXPECT_NE(error.message.find(c.number), std::string::npos) << error.message;
  }
  // 0x80070005 is Win32 code 5 wrapped as an HRESULT. It must map to the same kind as plain code 5
  // above, and the message must name it in hex.
  const Error wrapped =
      error_from_hresult(static_cast<std::int32_t>(0x80070005u));
  EXPECT_EQ(wrapped.kind, ErrorKind::kAccessDenied);
  EXPECT_NE(wrapped.message.find("HRESULT 0x80070005"), std::string::npos);
}

// An empty sub-key path hands back the predefined root, which dropping
// the key must not close.
TEST_F(Win32Backend, DroppingARootKeyLeavesTheRootOpen) {
  Registry& registry = platform().registry;
  {
    // The inner scope drops root before the next open. If dropping it closed the predefined
    // current-user root, opening Software below it would fail.
    RegistryOpenResult root =
        registry.open_key(RegistryRoot::kCurrentUser, "", kKeyRead);
    ASSERT_EQ(root.code, win_error::kSuccess);
  }
  RegistryOpenResult software =
      registry.open_key(RegistryRoot::kCurrentUser, "Software", kKeyRead);
  EXPECT_EQ(software.code, win_error::kSuccess);
}

// Paths past MAX_PATH work through the "\\?\" form.
TEST_F(Win32Backend, LongPathsCanBeCreatedListedAndDeleted) {
  FileSystem& fs_port = platform().fs;
  // The base folder itself is removed last, by the loop at the end of the test.
  const std::string base =
      utf8_path(fs::temp_directory_path() / "quilmor-long-path-test");
  std::string deep = base;
  while (deep.size() < 300) deep += "\\carpeta-con-un-nombre-largo";
  ASSERT_TRUE(fs_port.create_directories(deep).ok());
  ASSERT_TRUE(fs_port.write_new_file(deep + "\\f.tmp", "123").ok());
  const auto listed = fs_port.list_directory(deep);
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().size, 3u);
  {
    auto held = fs_port.open_folder(deep);
    ASSERT_TRUE(held.ok()) << held.error().message;
    // Deletion goes through a held folder, so the handle-relative operations are exercised on the
    // long path as well as the path-based ones.
    const auto deleted = held.value()->delete_file_if(
        "f.tmp", [](const DirectoryEntry&) { return true; });
    ASSERT_TRUE(deleted.ok()) << deleted.error().message;
    EXPECT_TRUE(deleted->deleted);
  }
  // Each pass opens the parent, removes the last component through it, and cuts that component
  // off. When deep equals base, the parent is the temp folder and base itself is removed. deep
  // then becomes shorter than base and the loop ends.
  while (deep.size() >= base.size()) {  // base too, from the folder above
    const std::size_t cut = deep.rfind('\\');
    auto parent = fs_port.open_folder(deep.substr(0, cut));
    ASSERT_TRUE(parent.ok()) << parent.error().message;
    ASSERT_TRUE(parent.value()->remove_folder(deep.substr(cut + 1)).ok())
        << deep;
    deep.erase(cut);
  }
}

TEST_F(Win32Backend, RelaunchingAMissingProgramReportsFailure) {
  // A ShellExecute-style result of 32 or less means failure, so a missing program must give at
  // most 32.
  const std::int64_t result = platform().elevation.shell_execute_runas(
      "C:\\quilmor\\no-such-program.exe", "");
  EXPECT_LE(result, 32);
}

}  // namespace
}  // namespace quilmor::win32
