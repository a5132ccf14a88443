/*
 * Runs shell scripts placed in a temporary bin folder through SimProcessRunner and run_command,
 * checking how output is captured, how arguments are passed, how text is decoded, how programs are
 * looked up, how the wait limit is enforced and what environment the child gets. The wait limit
 * comes from a WaitLimitSource that reads the process environment, so tests change it with
 * ScopedVariable before they run a tool.
 */
#include "platform/sim/sim_process_runner.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "collector/query/command.h"
#include "platform/sim/posix_ports.h"
#include "platform/wait_limits.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

class ProcessRunnerTest : public ::testing::Test {
 protected:
  void tool(const std::string& name, const std::string& script) {
    dir_.write("bin/" + name, "#!/bin/sh\n" + script);
    // perms::owner_all replaces the mode with read, write and execute for the owner only, which is
    // enough to run the script.
    std::filesystem::permissions(dir_.path() / "bin" / name,
                                 std::filesystem::perms::owner_all);
  }
  Result<CommandOutput> run(const std::string& program,
                            const std::vector<std::string>& args) {
    return run_command(runner_, program, args);
  }

  // Members are initialised in declaration order: runner_ needs dir_ and limits_, and limits_
  // needs env_, so this order must be kept.
  testing::TempDir dir_;
  // The limits follow the process environment, which the tests set.
  sim::PosixEnvironment env_;
  WaitLimitSource limits_{env_};
  sim::SimProcessRunner runner_{dir_.str() + "/bin", limits_};
};

TEST_F(ProcessRunnerTest, ChattyChildOnBothStreamsNeverBlocks) {
  // 10 MB on each stream, interleaved, then exit code 3.
  tool("chatty.exe",
       "head -c 10485760 /dev/zero | tr '\\0' 'o' &\n"
       "head -c 10485760 /dev/zero | tr '\\0' 'e' >&2\n"
       "wait\nexit 3\n");
  // Both streams carry 10 MiB at once, so a runner that drained one stream before the other would
  // leave the child blocked on a full pipe. The name is given without '.exe' and still finds
  // chatty.exe.
  const auto out = run("chatty", {});
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out->exit_code, 3);
  EXPECT_EQ(out->stdout_text.size(), 10485760u);
  EXPECT_EQ(out->stdout_text.find_first_not_of('o'), std::string::npos);
}

TEST_F(ProcessRunnerTest, ArgumentsArriveExactlyAndInputIsEmpty) {
  tool("args",
       "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n"
       "cat; printf 'end'\n");
  // An empty argument, embedded quotes and a trailing backslash each arrive as one bracketed
  // argument. The 'end' printed after cat shows that standard input gave end of file at once.
  const auto out = run("args", {"//nologo", "C:\\Program Files\\x\\OSPP.VBS",
                                "/dstatus", "say \"hi\"", "", "tail\\"});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->stdout_text,
            "[//nologo][C:\\Program Files\\x\\OSPP.VBS][/dstatus][say \"hi\"][]"
            "[tail\\]end");
}

TEST_F(ProcessRunnerTest, InvalidOutputBytesBecomeReplacementCharacters) {
  // The octal escape writes a byte that is not valid UTF-8; it comes back as the three-byte
  // replacement character, while CR LF is kept as it is.
  tool("oem.exe", "printf 'Cifrado: 100%%\\n\\202xito\\r\\n'\nexit 1\n");
  const auto out = run("oem.exe", {});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->exit_code, 1);
  EXPECT_EQ(out->stdout_text, "Cifrado: 100%\n\xEF\xBF\xBDxito\r\n");
}

TEST_F(ProcessRunnerTest, OnlyProgramsInBinAreStarted) {
  // bin exists, so each failure comes from the name alone: a bare shell name, an absolute path, a
  // relative escape and an empty name are all refused.
  dir_.write("bin/.keep", "");
  for (const char* name : {"missing", "sh", "/bin/sh", "..\\bin\\sh", ""}) {
    EXPECT_FALSE(run(name, {}).ok()) << name;
  }
  dir_.write("bin/plain.exe", "not executable");
  EXPECT_FALSE(run("plain", {}).ok());
}

// Sets a process variable for one test and restores it afterwards.
class ScopedVariable {
 public:
  // Only the pointer is kept, so name must outlive the object.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) saved_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Gone, or a zombie waiting for its new parent to reap it.
bool process_ended(pid_t pid) {
  // Polls up to 200 times, 10 ms apart, for about two seconds in all. A stat file that cannot be
  // read means the process is gone, and the state letter after ') ' is Z for a zombie.
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto state = line.find(") ");
    if (state != std::string::npos && line[state + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(ProcessRunnerTest, AChildPastTheLimitEndsWithWhatItStartedAndFails) {
  // A one-second limit, which both scripts exceed.
  const ScopedVariable limit("QUILMOR_WAIT_LIMIT_SECONDS", "1");
  const std::string pid_file = dir_.str() + "/helper.pid";
  struct Case {
    const char* what;
    std::string script;
  };
  const Case cases[] = {
      {"never exits",
       "printf partial\nsleep 1000 &\necho $! > " + pid_file + "\nwait\n"},
      // The tool itself is done, but a process it left holds the output
      // open.
      {"leaves a helper holding the output",
       "printf partial\nsleep 1000 &\necho $! > " + pid_file + "\nexit 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the old pid file keeps the second case from reading the first case's helper.
    std::filesystem::remove(pid_file);
    tool("manage-bde.exe", c.script);
    const auto out = run("manage-bde.exe", {"-status"});
    EXPECT_FALSE(out.ok());  // no partial output is passed on
    std::ifstream in(pid_file);
    pid_t helper = 0;
    ASSERT_TRUE(in >> helper);
    // The runner must end the background process the script started, not only the script itself.
    EXPECT_TRUE(process_ended(helper)) << helper;
  }
}

TEST_F(ProcessRunnerTest, ALimitSettingThatIsNoNumberKeepsTheDefault) {
  const ScopedVariable limit("QUILMOR_WAIT_LIMIT_SECONDS", "soon");
  // A 1.5 s sleep would fail under a one-second limit, so success shows that 'soon' was not read
  // as a small number and the default is longer.
  tool("slow.exe", "sleep 1.5\nprintf done\n");
  const auto out = run("slow", {});
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out->stdout_text, "done");
}

TEST_F(ProcessRunnerTest, ChildrenNeverSeeTheDatabaseSecrets) {
  const ScopedVariable password("DB_PASSWORD", "pw-secret");
  const ScopedVariable custody("DB_CUSTODY_KEY", "custody-secret");
  const ScopedVariable other("DB_HOST", "db.example");
  tool("env.exe", "env\n");
  const auto out = run("env", {});
  ASSERT_TRUE(out.ok());
  // Both secret values contain 'secret', so any match means one of them reached the child.
  EXPECT_EQ(out->stdout_text.find("secret"), std::string::npos)
      << out->stdout_text;
  EXPECT_NE(out->stdout_text.find("DB_HOST=db.example\n"), std::string::npos);
  // The agent itself still has them.
  EXPECT_STREQ(::getenv("DB_PASSWORD"), "pw-secret");
}

}  // namespace
}  // namespace quilmor
