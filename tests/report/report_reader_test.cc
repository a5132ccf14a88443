/*
 * Checks that report_from_json reads back exactly what the report writers store. A golden file
 * must survive a round trip byte for byte through both to_json_pretty and to_json_compact. An
 * empty report must keep its defaults, and any text the writer would not produce must be refused
 * with ErrorKind::kInvalid. golden() loads the fixture from QUILMOR_SOURCE_DIR and edited() builds
 * damaged variants of it by one replacement; parse_json and strip_json_space are also tested
 * directly.
 */
#include "report/report_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "report/json_reader.h"
#include "report/report_json.h"

namespace quilmor {
namespace {

std::string golden() {
  // Binary mode keeps line endings as stored, since the round trip compares bytes; a missing file
  // gives an empty string, which the first test stops on.
  std::ifstream in(std::string(QUILMOR_SOURCE_DIR) +
                       "/tests/report/golden/report_pretty.json",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The golden document holds every kind of value: escapes, non-ASCII text,
// nulls and present optionals, a negative number, the largest u64 and a
// float written as null because it was not finite.
TEST(ReportReader, GivesBackExactlyTheStoredDocument) {
  const std::string text = golden();
  ASSERT_FALSE(text.empty());
  auto report = report_from_json(text);
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(to_json_pretty(report.value()), text);
  // The compact writer must produce the pretty text minus the white space outside strings, so both
  // writers carry the same content.
  EXPECT_EQ(to_json_compact(report.value()), strip_json_space(text));
  EXPECT_TRUE(report->security.bitlocker_recovery_key.empty());
  // The compact form reads back the same way.
  auto compact = report_from_json(to_json_compact(report.value()));
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(to_json_pretty(compact.value()), text);
}

TEST(ReportReader, ReadsAnEmptyReportAndItsDefaults) {
  AuditReport empty;
  // A non-finite float is written as null, and null must read back as NaN so that writing again
  // gives identical text.
  empty.memory.usage_percentage = NAN;
  auto report = report_from_json(to_json_pretty(empty));
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_TRUE(std::isnan(report->memory.usage_percentage));
  EXPECT_FALSE(report->clean_report.has_value());
  EXPECT_EQ(to_json_pretty(report.value()), to_json_pretty(empty));
}

// Replaces the first occurrence of `from` in the golden document.
std::string edited(const std::string& from, const std::string& to) {
  std::string text = golden();
  const auto at = text.find(from);
  // Returns a marker instead of the unchanged golden, so a search string that no longer matches
  // fails at the check below rather than passing as a refused case by accident.
  if (at == std::string::npos) return "<" + from + " not in the document>";
  return text.replace(at, from.size(), to);
}

TEST(ReportReader, RefusesWhatWouldNotBeStoredAsWritten) {
  // 100000 open brackets and no close: the reader must end with kInvalid like any other malformed
  // input.
  const std::string deep(100000, '[');
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"not JSON", "audit"},
      {"cut short", golden().substr(0, golden().size() / 2)},
      {"an array", "[]"},
      {"an empty object", "{}"},
      {"nesting without end", deep},
      {"text after the document", golden() + " {}"},
      {"a member renamed", edited("\"uptime_seconds\"", "\"uptime_secs\"")},
      {"a member added",
       edited("\"uptime_seconds\"", "\"x\": 1, \"uptime_seconds\"")},
      {"a text where a number goes",
       edited("\"uptime_seconds\": 93784", "\"uptime_seconds\": \"93784\"")},
      {"a negative count",
       edited("\"uptime_seconds\": 93784", "\"uptime_seconds\": -93784")},
      {"a fraction for an integer",
       edited("\"uptime_seconds\": 93784", "\"uptime_seconds\": 93784.5")},
      {"a 32-bit field beyond its range",
       edited("\"ubr\": 3447", "\"ubr\": 4294967296")},
      {"an integer written as a float",
       edited("\"ubr\": 3447", "\"ubr\": 3447.0")},
      {"a float with more digits than it holds",
       edited("\"usage_percentage\": 37.5",
              "\"usage_percentage\": 37.500000001")},
      {"a recovery key", edited("\"bitlocker_recovery_key\": null",
                                "\"bitlocker_recovery_key\": \"1-2-3\"")},
      {"a null where a text is required",
       edited("\"hostname\": \"PC-CONTABILIDAD-07\"", "\"hostname\": null")},
      {"an escape the writer never uses",
       edited("\"Windows 11 Pro\"", "\"Windows 11 Pr\\u006f\"")},
      {"an unpaired surrogate escape",
       edited("\"Windows 11 Pro\"", "\"\\ud800\"")},
      // A damaged byte inside a text: not UTF-8, so not JSON.
      {"invalid UTF-8 in a text",
       edited("\"Windows 11 Pro\"", "\"Windows 11 Pr\x99\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Guards against a stale edited() search: the marker text is not JSON either, so without this
    // check the case would pass for the wrong reason.
    ASSERT_EQ(c.text.find(" not in the document>"), std::string::npos);
    const auto report = report_from_json(c.text);
    ASSERT_FALSE(report.ok());
    // Every refusal must be reported as kInvalid, not as another error kind.
    EXPECT_EQ(report.error().kind, ErrorKind::kInvalid);
  }
}

TEST(JsonReader, DecodesEscapesAndKeepsNumbersAsWritten) {
  auto value = parse_json(
      " {\"a\": [1, -2.5e+3, true, null], \"b\": \"\\\"\\\\\\/\\n\\u00e9"
      "\\ud83d\\ude00\"} ");
  ASSERT_TRUE(value.ok()) << value.error().message;
  const JsonValue* a = value->member("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items.size(), 4u);
  // Numbers keep their written spelling as text; "-2.5e+3" is not normalised.
  EXPECT_EQ(a->items[1].text, "-2.5e+3");
  EXPECT_TRUE(a->items[2].boolean);
  EXPECT_EQ(a->items[3].kind, JsonValue::Kind::kNull);
  EXPECT_EQ(value->member("b")->text, "\"\\/\n\xC3\xA9\xF0\x9F\x98\x80");
  // A member that is absent gives nullptr rather than an error.
  EXPECT_EQ(value->member("c"), nullptr);
}

TEST(JsonReader, StripsSpaceOnlyOutsideStrings) {
  // Spaces inside strings stay, and the escaped quote does not end its string, so " x" keeps its
  // space.
  EXPECT_EQ(strip_json_space("{ \"a b\" :\n [ 1 , \"\\\" x\" ] }"),
            "{\"a b\":[1,\"\\\" x\"]}");
}

}  // namespace
}  // namespace quilmor
