/*
 * Tests Windows command-line quoting, joining and splitting. Single arguments are checked against
 * quoted forms written out by hand, a list is checked to survive a join followed by a split, and
 * hand-written text is checked to split as expected.
 */
#include "common/command_line.h"

#include <gtest/gtest.h>

namespace quilmor {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatWouldNotSplitBack) {
  const std::pair<const char*, const char*> cases[] = {
      {"--dry-run", "--dry-run"},
      {"C:\\Mis Datos\\x", "\"C:\\Mis Datos\\x\""},
      {"C:\\sin\\espacios\\", "C:\\sin\\espacios\\"},
      {"C:\\Mis Datos\\", "\"C:\\Mis Datos\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
      {"", "\"\""},
  };
  for (const auto& [argument, quoted] : cases) {
    EXPECT_EQ(quote_windows_argument(argument), quoted) << argument;
  }
}

TEST(WindowsCommandLine, EveryArgumentSplitsBackUnchanged) {
  const std::vector<std::string> arguments = {
      "--dry-run", "C:\\Mis Datos\\", "say \"hi\"", "",     "a\\\\b",
      "\\\"",      "ñandú ✓",         "x\ty",       "end\\"};
  // Includes an empty argument, a trailing backslash and non-ASCII text, which must all come back
  // byte for byte.
  EXPECT_EQ(split_windows_arguments(join_windows_arguments(arguments)),
            arguments);
}

TEST(WindowsCommandLine, SplitsTextWrittenByHand) {
  // Runs of spaces and tabs separate arguments, quotes may open inside an argument (d"e f"g gives
  // de fg), and four quotes in a row give one literal quote.
  EXPECT_EQ(split_windows_arguments("  a   \"b c\"\td\"e f\"g  \"\"\"\" "),
            (std::vector<std::string>{"a", "b c", "de fg", "\""}));
  EXPECT_TRUE(split_windows_arguments("").empty());
}

}  // namespace
}  // namespace quilmor
