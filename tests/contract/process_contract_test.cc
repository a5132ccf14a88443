// ProcessRunner port: the search, the argument text, the empty standard
// input, both pipes drained while the child runs, the output cap, exit
// codes, and nothing the child started left running.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/text.h"
#include "contract/backend.h"
#include "platform/wait_limits.h"

namespace quilmor::contract {
namespace {

class ProcessContract : public ::testing::Test {
 protected:
  void SetUp() override { backend_ = make_backend(with_tools()); }
  Result<ProcessResult> run(const std::string& program,
                            const std::vector<std::string>& arguments) {
    return backend_->platform().processes.run(
        program, join_windows_arguments(arguments));
  }

  std::unique_ptr<Backend> backend_;
};

TEST_F(ProcessContract, ArgumentsArriveUnchangedAndOutputIsCaptured) {
  const std::vector<std::string> arguments = {"plain",
                                              "with space",
                                              "quote\"inside",
                                              "trailing\\",
                                              "C:\\Program Files\\x\\",
                                              "",
                                              "acentos \xC3\xA1\xC3\xA9"};
  std::vector<std::string> sent = {"--args"};
  sent.insert(sent.end(), arguments.begin(), arguments.end());
  const auto ran = run(kToolName, sent);
  ASSERT_TRUE(ran.ok()) << ran.error().message;
  ASSERT_TRUE(ran->exit_code.has_value());
  EXPECT_EQ(*ran->exit_code, 0);
  // Windows tools end lines with CR LF; lines() drops the CR.
  EXPECT_EQ(lines(ran->stdout_bytes), arguments);
}

// The setting lowers the child limit for the test; the process environment
// is what both backends read.
class ScopedSetting {
 public:
  ScopedSetting(Environment& env, const char* name, const char* value)
      : env_(env), name_(name), saved_(env.get(name)) {
    EXPECT_TRUE(env_.set(name, value).ok());
  }
  ~ScopedSetting() { (void)env_.set(name_, saved_.value_or("")); }

 private:
  Environment& env_;
  const char* name_;
  std::optional<std::string> saved_;
};

TEST_F(ProcessContract, AChildPastItsTimeLimitIsEndedAndTheCallFails) {
  Environment& env = backend_->platform().env;
  const ScopedSetting limit(env, "QUILMOR_WAIT_LIMIT_SECONDS", "1");
  const auto ran = run(kToolName, {"--say", "partial", "--sleep", "600"});
  EXPECT_FALSE(ran.ok());
  // A child within the limit is not affected.
  const auto quick = run(kToolName, {"--say", "done"});
  ASSERT_TRUE(quick.ok()) << quick.error().message;
  EXPECT_EQ(lines(quick->stdout_bytes), std::vector<std::string>{"done"});
}

TEST_F(ProcessContract, ChildrenDoNotSeeTheDatabaseSecrets) {
  Environment& env = backend_->platform().env;
  const ScopedSetting password(env, "DB_PASSWORD", "pw-secret");
  const ScopedSetting custody(env, "DB_CUSTODY_KEY", "custody-secret");
  const ScopedSetting host(env, "DB_HOST", "db.example");
  const auto ran = run(kToolName, {"--env", "DB_PASSWORD", "--env",
                                   "DB_CUSTODY_KEY", "--env", "DB_HOST"});
  ASSERT_TRUE(ran.ok()) << ran.error().message;
  EXPECT_EQ(
      lines(ran->stdout_bytes),
      (std::vector<std::string>{"DB_PASSWORD=<unset>", "DB_CUSTODY_KEY=<unset>",
                                "DB_HOST=db.example"}));
}

struct ExitCase {
  const char* code;
  std::int32_t expected;
};

TEST_F(ProcessContract, ExitCodesComeBackAndNonZeroIsNotAFailure) {
  for (const ExitCase& c : {ExitCase{"0", 0}, ExitCase{"1", 1},
                            ExitCase{"3", 3}, ExitCase{"255", 255}}) {
    SCOPED_TRACE(c.code);
    const auto ran = run(kToolName, {"--say", "done", "--exit", c.code});
    ASSERT_TRUE(ran.ok()) << ran.error().message;
    ASSERT_TRUE(ran->exit_code.has_value());
    EXPECT_EQ(*ran->exit_code, c.expected);
    EXPECT_EQ(lines(ran->stdout_bytes), std::vector<std::string>{"done"});
  }
}

TEST_F(ProcessContract, ANameWithoutExtensionFindsTheExe) {
  std::string bare = kToolName;
  bare.erase(bare.size() - 4);  // "manage-bde"
  const auto ran = run(bare, {"--say", "found"});
  ASSERT_TRUE(ran.ok()) << ran.error().message;
  EXPECT_EQ(lines(ran->stdout_bytes), std::vector<std::string>{"found"});
}

TEST_F(ProcessContract, StandardInputIsEmpty) {
  const auto ran = run(kToolName, {"--stdin"});
  ASSERT_TRUE(ran.ok()) << ran.error().message;
  EXPECT_EQ(lines(ran->stdout_bytes), std::vector<std::string>{"stdin:0"});
}

// A child that fills the error pipe before writing any output blocks
// forever unless both pipes are read while it runs.
TEST_F(ProcessContract, LargeOutputOnBothStreamsDoesNotBlock) {
  constexpr std::size_t kBytes = 1 << 20;
  const auto ran = run(kToolName, {"--flood", std::to_string(kBytes)});
  ASSERT_TRUE(ran.ok()) << ran.error().message;
  EXPECT_EQ(ran->stdout_bytes.size(), kBytes);  // standard error is dropped
  EXPECT_EQ(ran->stdout_bytes.find_first_not_of('x'), std::string::npos);
}

// Standard output is kept up to the cap and not a byte beyond: one byte
// more ends the child and fails the call. Standard error, as long again,
// is dropped either way.
TEST_F(ProcessContract, StandardOutputIsKeptUpToTheCap) {
  const auto at_cap =
      run(kToolName, {"--flood", std::to_string(kMaxChildOutputBytes)});
  ASSERT_TRUE(at_cap.ok()) << at_cap.error().message;
  EXPECT_EQ(at_cap->stdout_bytes.size(), kMaxChildOutputBytes);
  const auto past_cap =
      run(kToolName, {"--flood", std::to_string(kMaxChildOutputBytes + 1)});
  ASSERT_FALSE(past_cap.ok());
  EXPECT_EQ(past_cap.error().kind, ErrorKind::kIo);
}

// A tool that prints without end is ended once its output passes the cap,
// well before its time limit, and the agent's memory grows by about the
// cap at most, however fast the tool prints.
TEST_F(ProcessContract, AToolThatPrintsWithoutEndIsEndedAtTheOutputCap) {
  Environment& env = backend_->platform().env;
  // Only a guard against a hang: the cap comes first.
  const ScopedSetting limit(env, "QUILMOR_WAIT_LIMIT_SECONDS", "10");
  const std::optional<std::uint64_t> before = backend_->peak_memory_bytes();
  const auto ran = run(kToolName, {"--endless"});
  const std::optional<std::uint64_t> after = backend_->peak_memory_bytes();
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().kind, ErrorKind::kIo);
  ASSERT_TRUE(before && after) << backend_->name();
  RecordProperty("peak_memory_growth_bytes", std::to_string(*after - *before));
  EXPECT_LT(*after - *before, 4 * kMaxChildOutputBytes)
      << "peak before " << *before << ", after " << *after;
}

// A process the tool starts in a session of its own, sharing no pipe with
// it, is ended with the call, whether the tool ends on its own or is ended
// at its time limit: nothing the tool started outlives the call.
TEST_F(ProcessContract, NothingTheToolStartedOutlivesTheCall) {
  Environment& env = backend_->platform().env;
  const ScopedSetting limit(env, "QUILMOR_WAIT_LIMIT_SECONDS", "1");
  struct Case {
    const char* what;
    std::vector<std::string> then;  // what the tool does after starting it
    bool ok;
  };
  for (const Case& c : {Case{"the tool ends", {"--say", "left"}, true},
                        Case{"the tool is ended", {"--sleep", "600"}, false}}) {
    SCOPED_TRACE(c.what);
    const std::string pid_file = "detached.pid";  // in the current directory
    std::vector<std::string> arguments = {"--detach", pid_file};
    arguments.insert(arguments.end(), c.then.begin(), c.then.end());
    const auto ran = run(kToolName, arguments);
    EXPECT_EQ(ran.ok(), c.ok);
    std::ifstream in(pid_file);
    std::uint64_t pid = 0;
    ASSERT_TRUE(in >> pid) << "the tool wrote no process id";
    EXPECT_FALSE(backend_->process_running(pid)) << "process " << pid;
  }
}

// A system tool's output arrives byte for byte: CR LF line ends, bytes of
// the console code page that are not UTF-8, no translation of any kind.
TEST(ProcessOutput, AToolsOutputArrivesByteForByte) {
  static const char kCanned[] =
      "BitLocker Drive Encryption: Configuration Tool\r\n"
      "Volume C: [Sistema]\r\n"
      "    Porcentaje cifrado: 100,0%\r\n"
      "    M\xA0todo de cifrado: XTS-AES 128\r\n"
      "\r\n\x00tail without line end";
  const std::string canned(kCanned, sizeof kCanned - 1);
  auto backend = make_backend(with_tools(canned));
  const auto ran = backend->platform().processes.run(
      kToolName, join_windows_arguments({"-status", "C:"}));
  ASSERT_TRUE(ran.ok()) << ran.error().message;
  EXPECT_EQ(ran->exit_code, 0);
  EXPECT_EQ(ran->stdout_bytes, canned);
}

TEST_F(ProcessContract, MissingProgramsFailToStart) {
  for (const char* name :
       {"quilmor-no-such-tool.exe", "quilmor-no-such-tool"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(run(name, {}).ok());
  }
}

// The current directory is never searched: a tool planted there does not
// run, even though its name would be found by a plain CreateProcess.
TEST_F(ProcessContract, TheCurrentDirectoryIsNotSearched) {
  for (const std::string& name :
       {std::string(kPlantedName), std::string(kPlantedName) + ".exe"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(run(name, {"--say", "planted ran"}).ok());
  }
}

TEST_F(ProcessContract, PathsAreNotProgramNames) {
  // Only plain names are searched for; a path never reaches the search.
  for (const char* name :
       {"..\\manage-bde.exe", ".\\planted.exe", "sub/manage-bde.exe"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(run(name, {}).ok());
  }
}

}  // namespace
}  // namespace quilmor::contract
