// .env text: every assignment is a trimmed name before the line's first "="
// and a value from the same line; valid UTF-8 in gives valid UTF-8 out. The
// file's bytes (a byte-order mark, UTF-16 of either order) decode to valid
// UTF-8 or to nothing, and UTF-8 without a mark decodes to itself.
#include <cstdint>

#include "common/text.h"
#include "fuzz_support.h"
#include "settings.h"

using namespace quilmor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (const auto decoded = env_file_text(text)) {
    FUZZ_REQUIRE(is_valid_utf8(*decoded), "a decoded file is not UTF-8");
    (void)parse_env_text(*decoded);
  } else {
    FUZZ_REQUIRE(!is_valid_utf8(text) || text.starts_with("\xFF\xFE") ||
                     text.starts_with("\xFE\xFF"),
                 "valid UTF-8 refused");
  }
  if (is_valid_utf8(text) && !text.starts_with("\xEF\xBB\xBF")) {
    FUZZ_REQUIRE(env_file_text(text) == std::string(text),
                 "UTF-8 without a mark changed by decoding");
  }
  const auto assignments = parse_env_text(text);
  const bool valid = is_valid_utf8(text);
  std::size_t lines_with_eq = 0;
  for (const std::string& line : lines(text)) {
    lines_with_eq += line.find('=') != std::string::npos;
  }
  FUZZ_REQUIRE(assignments.size() <= lines_with_eq,
               "more assignments than lines holding =");
  for (const EnvAssignment& a : assignments) {
    FUZZ_REQUIRE(a.name.find('=') == std::string::npos,
                 "a name holds =: " + a.name);
    FUZZ_REQUIRE(a.name.find('\n') == std::string::npos &&
                     a.value.find('\n') == std::string::npos,
                 "an assignment spans lines");
    FUZZ_REQUIRE(trim(a.name) == a.name, "an untrimmed name: " + a.name);
    FUZZ_REQUIRE(a.name.empty() || a.name.front() != '#',
                 "a comment became an assignment: " + a.name);
    FUZZ_REQUIRE(text.find(a.name) != std::string_view::npos,
                 "a name that is not in the text");
    FUZZ_REQUIRE(text.find(a.value) != std::string_view::npos,
                 "a value that is not in the text");
    if (valid) {
      FUZZ_REQUIRE(is_valid_utf8(a.name) && is_valid_utf8(a.value),
                   "valid UTF-8 in, invalid UTF-8 out");
    }
  }
  return 0;
}
