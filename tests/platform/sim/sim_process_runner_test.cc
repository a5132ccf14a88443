#include "platform/sim/sim_process_runner.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "collector/query/command.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

class ProcessRunnerTest : public ::testing::Test {
 protected:
  void tool(const std::string& name, const std::string& script) {
    dir_.write("bin/" + name, "#!/bin/sh\n" + script);
    std::filesystem::permissions(dir_.path() / "bin" / name,
                                 std::filesystem::perms::owner_all);
  }
  Result<CommandOutput> run(const std::string& program,
                            const std::vector<std::string>& args) {
    return run_command(runner_, program, args);
  }

  testing::TempDir dir_;
  sim::SimProcessRunner runner_{dir_.str() + "/bin"};
};

TEST_F(ProcessRunnerTest, ChattyChildOnBothStreamsNeverBlocks) {
  // 10 MB on each stream, interleaved, then exit code 3.
  tool("chatty.exe",
       "head -c 10485760 /dev/zero | tr '\\0' 'o' &\n"
       "head -c 10485760 /dev/zero | tr '\\0' 'e' >&2\n"
       "wait\nexit 3\n");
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
  const auto out = run("args", {"//nologo", "C:\\Program Files\\x\\OSPP.VBS",
                                "/dstatus", "say \"hi\"", "", "tail\\"});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->stdout_text,
            "[//nologo][C:\\Program Files\\x\\OSPP.VBS][/dstatus][say \"hi\"][]"
            "[tail\\]end");
}

TEST_F(ProcessRunnerTest, InvalidOutputBytesBecomeReplacementCharacters) {
  tool("oem.exe", "printf 'Cifrado: 100%%\\n\\202xito\\r\\n'\nexit 1\n");
  const auto out = run("oem.exe", {});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->exit_code, 1);
  EXPECT_EQ(out->stdout_text, "Cifrado: 100%\n\xEF\xBF\xBDxito\r\n");
}

TEST_F(ProcessRunnerTest, OnlyProgramsInBinAreStarted) {
  dir_.write("bin/.keep", "");
  for (const char* name : {"missing", "sh", "/bin/sh", "..\\bin\\sh", ""}) {
    EXPECT_FALSE(run(name, {}).ok()) << name;
  }
  dir_.write("bin/plain.exe", "not executable");
  EXPECT_FALSE(run("plain", {}).ok());
}

}  // namespace
}  // namespace quilmor
