#include "console/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilmor::console {
namespace {

TEST(Csv, QuotesWhatWouldSplitARecordAndDisarmsFormulas) {
  struct Case {
    const char* what;
    std::vector<std::string> fields;
    std::string record;
  };
  const Case cases[] = {
      {"plain", {"PC-01", "", "10.0.0.7"}, "PC-01,,10.0.0.7\r\n"},
      {"comma and quote",
       {"a,b", "say \"hi\""},
       "\"a,b\",\"say \"\"hi\"\"\"\r\n"},
      {"line breaks", {"a\nb", "c\r\nd"}, "\"a\nb\",\"c\r\nd\"\r\n"},
      {"edge blanks", {" x", "y "}, "\" x\",\"y \"\r\n"},
      {"formulas",
       {"=HYPERLINK(\"x\")", "+1", "-2", "@SUM(A1)"},
       "\"'=HYPERLINK(\"\"x\"\")\",'+1,'-2,'@SUM(A1)\r\n"},
      {"a formula behind a tab", {"\t=1"}, "'\t=1\r\n"},
      {"accents stay UTF-8", {"Señal ✓"}, "Señal ✓\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(csv_record(c.fields), c.record) << c.what;
  }
}

}  // namespace
}  // namespace quilmor::console
