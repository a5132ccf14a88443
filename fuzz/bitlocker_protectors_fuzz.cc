// The protector listing and the PowerShell key line: a captured key is
// always a numerical password taken from the output, and the identifier,
// which the report and the console show, never holds it.
#include <cstdint>
#include <string>

#include "collector/security/bitlocker_protectors.h"
#include "common/text.h"
#include "fuzz_support.h"

using namespace quilmor;

namespace {

// Every capture must pass these checks. A key, when one is taken, must be a numerical password,
// must appear in the output once spaces are removed, and must not appear in the space-stripped
// identifier. The brace checks apply only to captures from the listing.
void check(const ProtectorCapture& capture, std::string_view output,
           bool from_listing) {
  if (!capture.key.empty()) {
    FUZZ_REQUIRE(is_numerical_password(capture.key),
                 "a key that is no numerical password: " + capture.key);
    FUZZ_REQUIRE(contains(without_spaces(output), capture.key),
                 "a key that is not in the output");
    FUZZ_REQUIRE(!contains(without_spaces(capture.id), capture.key),
                 "the identifier holds the recovery password: " + capture.id);
  }
  // The first '}' must be the last character, so an identifier cannot run past its closing brace
  // into the text that follows it.
  if (from_listing && !capture.id.empty()) {
    FUZZ_REQUIRE(capture.id.front() == '{' && capture.id.back() == '}' &&
                     capture.id.find('}') == capture.id.size() - 1,
                 "an identifier that is no brace pair: " + capture.id);
    FUZZ_REQUIRE(capture.id.find('\n') == std::string::npos,
                 "an identifier across lines");
  }
  // Only valid input has to give a valid identifier; invalid bytes in the output put no demand on
  // it.
  if (is_valid_utf8(output)) {
    FUZZ_REQUIRE(is_valid_utf8(capture.id), "an identifier of invalid UTF-8");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view output = fuzz::as_text(data, size);
  check(parse_protector_listing(output), output, true);
  // A parsed line must carry its key, and its identifier must stop before the first bar.
  if (const auto line = parse_powershell_key_line(output)) {
    FUZZ_REQUIRE(!line->key.empty(), "a key line without its key");
    FUZZ_REQUIRE(line->id.find('|') == std::string::npos,
                 "the identifier runs past the first bar");
    check(*line, output, false);
  } else {
    // The parser may refuse a line only if there is no bar, or if the text after the first bar,
    // trimmed and with spaces removed, is not a numerical password. For example, "x| <a numerical
    // password>" must be accepted.
    FUZZ_REQUIRE(output.find('|') == std::string_view::npos ||
                     !is_numerical_password(without_spaces(
                         trim(output.substr(output.find('|') + 1)))),
                 "a key line with its password was refused");
  }
  return 0;
}
