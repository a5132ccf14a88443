#include "cli_flags.h"

#include <gtest/gtest.h>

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
