// The built agent asked for help or its version, given a mistyped flag, and
// keeping its run log, as an administrator meets them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "cli_flags.h"
#include "support/agent_process.h"
#include "support/loopback_listener.h"
#include "support/console_text.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

using testing::AgentRun;
using testing::TempDir;
using namespace testing::console_text;

// Every entry below a folder with its kind, size, write time and content.
std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(root)) {
    std::string facts = entry.is_directory() ? "dir" : "file";
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      facts +=
          " " + std::to_string(entry.file_size()) + " " +
          std::to_string(entry.last_write_time().time_since_epoch().count()) +
          " " + content.str();
    }
    tree[entry.path().lexically_relative(root).string()] = facts;
  }
  return tree;
}

using Listener = testing::LoopbackListener;

class AgentCli : public ::testing::Test {
 protected:
  AgentCli() {
    // Junk the cleanup would delete, and a .env it would read.
    dir_.write("machine/drive_c/Windows/Temp/old.tmp", "junk");
    dir_.write("machine/machine.json", R"({"file_times": {
        "C:\\Windows\\Temp\\old.tmp": "-30d"}})");
    dir_.write("cwd/.env", "AUTO_CLEAN=true\n");
    env_["QUILMOR_MACHINE"] = dir_.str() + "/machine";
    env_["DB_HOST"] = "127.0.0.1";
    env_["DB_PORT"] = "1";  // nothing listens: refused at once
    env_["DB_PASSWORD"] = "pw-never-logged";
    env_["DB_CUSTODY_KEY"] = "custody-never-logged";
  }
  AgentRun run(const std::vector<std::string>& args) {
    return testing::run_agent_process(args, env_, dir_.str() + "/cwd");
  }
  std::filesystem::path log_file() const {
    return dir_.path() / "machine/drive_c/ProgramData/Quilmor/logs/agent.log";
  }

  TempDir dir_;
  std::map<std::string, std::string> env_;
};

TEST_F(AgentCli, HelpAndVersionTouchNoFileAndNoDatabase) {
  Listener listener;
  env_["DB_PORT"] = std::to_string(listener.port());
  const auto before = tree_of(dir_.path());
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, usage_text() + "\n"},
      {{"-h", "--clean"}, usage_text() + "\n"},
      {{"/?"}, usage_text() + "\n"},
      {{"--version"}, "quilmor-agent 1.0.0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const AgentRun r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(tree_of(dir_.path()), before);
  EXPECT_FALSE(listener.contacted());
  // The same machine without the flag: the run cleans and logs, so the
  // check above could have seen it. (The listener never answers, so this
  // run is pointed at a closed port.)
  env_["DB_PORT"] = "1";
  const AgentRun full = run({"--DRY"});
  EXPECT_EQ(full.status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() /
                                       "machine/drive_c/Windows/Temp/old.tmp"));
  EXPECT_TRUE(std::filesystem::exists(log_file()));
}

TEST_F(AgentCli, HelpNeedsNoSimulatedMachine) {
  env_.erase("QUILMOR_MACHINE");
  const AgentRun r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, usage_text() + "\n");
}

TEST_F(AgentCli, MistypedFlagsAreWarnedAboutAndStillIgnored) {
  const AgentRun r = run({"--DRY-RUN", "--no-clean", "/json", "informe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.starts_with(unknown_switch_warning("--DRY-RUN") + "\n" +
                                unknown_switch_warning("/json") + "\n"))
      << r.err;
  EXPECT_EQ(r.err.find("informe"), std::string::npos);
  // Not a dry run: the report went on to the database stage.
  EXPECT_TRUE(r.out.starts_with(kBanner + kElevated + kScan)) << r.out;
  EXPECT_TRUE(r.out.ends_with(kFinalBanner));
}

TEST_F(AgentCli, RunLogKeepsBothStreamsInOrderWithoutSecrets) {
  const AgentRun r = run({"--Clean", "--no-clean"});
  ASSERT_EQ(r.status, 0);
  std::ifstream in(log_file(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  const std::size_t start = log.find(
      "run === inicio de ejecución: "
      "quilmor-agent 1.0.0 ===\r\n");
  const std::size_t warning =
      log.find("err " + unknown_switch_warning("--Clean") + "\r\n");
  const std::size_t banner = log.find(
      "out      AGENTE DE AUDITORÍA DE INFRAESTRUCTURA Y HARDWARE    \r\n");
  const std::size_t offline = log.find("err [!] No se pudo conectar a MariaDB");
  const std::size_t end =
      log.find("run === fin de ejecución: estado 0 ===\r\n");
  ASSERT_NE(start, std::string::npos) << log;
  EXPECT_LT(start, warning);
  EXPECT_LT(warning, banner);
  EXPECT_LT(banner, offline);
  EXPECT_LT(offline, end);
  EXPECT_NE(end, std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("run === fin de ejecución: estado 0 ===\r\n"));
  EXPECT_EQ(log.find("pw-never-logged"), std::string::npos);
  EXPECT_EQ(log.find("custody-never-logged"), std::string::npos);
  // Every line carries its time and stream.
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(
        line, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:"
                         "[0-9]{2}Z (out|err|run|log) .*\r")))
        << line;
  }
}

}  // namespace
}  // namespace quilmor
