#include "cli_flags.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace quilmor {
namespace {

TEST(CliFlags, MatchWholeArgumentsAnywhereIncludingProgramPath) {
  const CliFlags flags =
      parse_cli_flags({"--json", "--DRY-RUN", "--dry-run=1", "-dry-run", "x",
                       "--no-elevate", "--no-elevate"});
  EXPECT_TRUE(flags.json);  // in the program path position
  EXPECT_FALSE(flags.dry_run);
  EXPECT_FALSE(flags.clean);
  EXPECT_FALSE(flags.no_clean);
  EXPECT_TRUE(flags.no_elevate);

  const CliFlags all = parse_cli_flags(
      {"agent.exe", "--clean", "--no-clean", "--dry-run", "--json"});
  EXPECT_TRUE(all.clean && all.no_clean && all.dry_run && all.json);
}

TEST(CliFlags, HelpAndVersionAnswerInsteadOfARun) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> answer;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {{"agent.exe", "--help"}, usage_text()},
      {{"agent.exe", "-h"}, usage_text()},
      {{"agent.exe", "/?"}, usage_text()},
      {{"agent.exe", "--json", "--version"}, "quilmor-agent 1.0.0"},
      {{"agent.exe", "--version", "/?"}, usage_text()},  // help wins
      {{"--help"}, usage_text()},  // also in the program path position
      {{"agent.exe", "--HELP"}, none},
      {{"agent.exe", "-?"}, none},
      {{"agent.exe", "/h"}, none},
      {{"agent.exe", "--version=1"}, none},
      {{"agent.exe", "-v"}, none},
      {{"agent.exe", "--json"}, none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(early_answer(parse_cli_flags(c.args)), c.answer)
        << join(c.args, " ");
  }
}

TEST(CliFlags, UsageNamesEveryFlagAndFitsAConsoleWindow) {
  const std::string usage = usage_text();
  for (const char* flag :
       {"--json", "--dry-run", "--clean", "--no-clean", "--no-elevate",
        "--help", "-h", "/?", "--version", "DB_PASSWORD", "DB_CUSTODY_KEY",
        "AUTO_CLEAN", "agent.log"}) {
    EXPECT_NE(usage.find(flag), std::string::npos) << flag;
  }
  EXPECT_NE(usage.back(), '\n');  // the console writer adds the line feed
  for (const std::string& line : lines(usage)) {
    std::size_t code_points = 0;
    for (const char c : line) code_points += (c & 0xC0) != 0x80;
    EXPECT_LE(code_points, 80u) << line;
  }
}

TEST(CliFlags, ArgumentsThatLookLikeFlagsButMatchNoneAreListed) {
  const std::vector<std::string> args = {"/usr/bin/quilmor-agent",
                                         "--DRY-RUN",
                                         "--json",
                                         "-dry-run",
                                         "x",
                                         "/json",
                                         "--dry-run=1",
                                         "",
                                         "--no-clean",
                                         "/?",
                                         "--DRY-RUN",
                                         "C:"};
  EXPECT_EQ(unknown_switches(args),
            (std::vector<std::string>{"--DRY-RUN", "-dry-run", "/json",
                                      "--dry-run=1", "--DRY-RUN"}));
  EXPECT_TRUE(unknown_switches({"-weird-program-path"}).empty());
  EXPECT_EQ(unknown_switch_warning("--DRY-RUN"),
            "[!] Argumento no reconocido, se ignora: --DRY-RUN (las opciones "
            "distinguen mayúsculas; vea --help)");
}

TEST(RunMode, FlagsAndAutoCleanSetting) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> auto_clean;
    std::optional<std::string> mode;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {{}, none, "AUTOMATICO"},
      {{}, "TRUE", "AUTOMATICO"},
      {{}, "True", "AUTOMATICO"},
      {{}, "1", "AUTOMATICO"},
      {{}, "0", none},
      {{}, "false", none},
      {{}, "yes", none},
      {{}, "on", none},
      {{}, "", none},
      {{}, "true ", none},
      {{"--clean"}, "0", "MANUAL_CLI"},
      {{"--clean"}, none, "MANUAL_CLI"},
      {{"--clean", "--no-clean"}, none, none},
      {{"--no-clean"}, "true", none},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"agent.exe"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(decide_run_mode(parse_cli_flags(args), c.auto_clean), c.mode)
        << "AUTO_CLEAN=" << c.auto_clean.value_or("<unset>") << " args "
        << c.args.size();
  }
}

}  // namespace
}  // namespace quilmor
