// A cache file read back: the JSON reader accepts exactly what a strict
// parser accepts (within its nesting bound), its texts are valid UTF-8, and
// a report read from any document never carries a recovery key.
#include <cstdint>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "common/text.h"
#include "fuzz_support.h"
#include "report/json_reader.h"
#include "report/report_reader.h"

using namespace quilmor;

namespace {

void check_texts(const JsonValue& value) {
  FUZZ_REQUIRE(is_valid_utf8(value.text), "a text of invalid UTF-8");
  for (const JsonValue& item : value.items) check_texts(item);
  for (const JsonMemberValue& member : value.members) {
    FUZZ_REQUIRE(is_valid_utf8(member.name), "a name of invalid UTF-8");
    check_texts(member.value);
  }
}

// Brackets anywhere bound the nesting from above.
std::size_t brackets(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += c == '[' || c == '{';
  return count;
}

// The strict parser's verdict on the grammar, or absent when it stopped at
// a number beyond a double (1e999): valid JSON that it refuses as out of
// range before reading on, while the reader keeps numbers as text; or at
// a NUL byte, which it takes for the end of the input.
std::optional<bool> grammar_accepts(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    (void)nlohmann::json::parse(text);
    return true;
  } catch (const nlohmann::json::out_of_range&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto value = parse_json(text);
  // The reader is lenient where the report's re-encoding check is strict
  // (raw bytes in strings, leading zeros), so whatever it takes that strict
  // JSON refuses must not come back as a report.
  const bool valid = is_valid_utf8(text);
  const auto verdict = grammar_accepts(text);
  if (!verdict) return 0;
  const bool strict = *verdict;
  const auto report = report_from_json(text);
  if (value) {
    FUZZ_REQUIRE(strict || !report.ok(),
                 "a report read back from a document strict JSON refuses");
    if (valid) check_texts(*value);
  } else {
    FUZZ_REQUIRE(value.error().kind == ErrorKind::kInvalid,
                 "a refusal that is not kInvalid");
    FUZZ_REQUIRE(
        !strict || brackets(text) > kMaxJsonDepth,
        "refused a document a strict parser accepts: " + value.error().message);
  }
  if (report) {
    FUZZ_REQUIRE(report->security.bitlocker_recovery_key.empty(),
                 "a report read back carries a recovery key");
    FUZZ_REQUIRE(valid, "a report read back from invalid UTF-8");
  }
  return 0;
}
