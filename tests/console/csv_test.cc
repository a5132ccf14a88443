#include "console/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilmor::console {
namespace {

TEST(Csv, QuotesEveryFieldAndDisarmsEveryPlaceACellCanBegin) {
  struct Case {
    const char* what;
    std::vector<std::string> fields;
    std::string record;
  };
  const Case cases[] = {
      {"plain", {"PC-01", "", "10.0.0.7"}, "\"PC-01\",\"\",\"10.0.0.7\"\r\n"},
      {"comma and quote",
       {"a,b", "say \"hi\""},
       "\"a,b\",\"say \"\"hi\"\"\"\r\n"},
      {"line breaks", {"a\nb", "c\r\nd"}, "\"a\nb\",\"c\r\nd\"\r\n"},
      {"edge blanks", {" x", "y "}, "\" x\",\"y \"\r\n"},
      {"formulas",
       {"=HYPERLINK(\"x\")", "+1", "-2", "@SUM(A1)"},
       "\"'=HYPERLINK(\"\"x\"\")\",\"'+1\",\"'-2\",\"'@SUM(A1)\"\r\n"},
      {"a formula behind a tab", {"\t=1"}, "\"'\t=1\"\r\n"},
      {"accents stay UTF-8", {"Señal ✓"}, "\"Señal ✓\"\r\n"},
      // A reader whose list separator is ';' starts a cell after each ';'
      // inside a quoted field, and one that splits on ',' after each ','.
      {"a formula after a semicolon", {"x;=1+2"}, "\"x;'=1+2\"\r\n"},
      {"a command after a semicolon",
       {"ok;=cmd|' /C calc'!A0"},
       "\"ok;'=cmd|' /C calc'!A0\"\r\n"},
      {"a formula after a comma", {"a,=b"}, "\"a,'=b\"\r\n"},
      {"every cell of a field", {";+1,-2;;@3"}, "\";'+1,'-2;;'@3\"\r\n"},
      {"a tab and a carriage return after separators",
       {"a;\t=1,\r=2"},
       "\"a;'\t=1,'\r'=2\"\r\n"},
      // Blanks are passed over: a reader told to trim them would bring the
      // = to the front of the cell.
      {"blanks before the formula",
       {"a; @x", "  =1"},
       "\"a; '@x\",\"  '=1\"\r\n"},
      // A reader that lost track of the quotes starts a row at a break.
      {"a formula after a line break",
       {"a\r=1", "b\n+2", "c\r\n-3"},
       "\"a\r'=1\",\"b\n'+2\",\"c\r\n'-3\"\r\n"},
      {"only where a cell begins", {"1+2=3;a-b,c@d"}, "\"1+2=3;a-b,c@d\"\r\n"},
      {"a separator at the end", {"a;"}, "\"a;\"\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(csv_record(c.fields), c.record) << c.what;
  }
}

}  // namespace
}  // namespace quilmor::console
