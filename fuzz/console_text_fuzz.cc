// What the console does with text a PC reported or a browser sent: the HTML
// escaping, URL encoding, CSV records and the Cookie header. Escaped text
// holds no markup character and is valid UTF-8; a CSV record reads back as
// its field, with an apostrophe before each formula a cell of it could
// begin with; the cookie found is a piece of the header.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"
#include "console/cookie.h"
#include "console/csv.h"
#include "console/html.h"
#include "fuzz_support.h"

using namespace quilmor;
using namespace quilmor::console;

namespace {

// The first field of an RFC 4180 record ended by CRLF.
std::string read_back(std::string_view record) {
  FUZZ_REQUIRE(record.size() >= 2 && record.substr(record.size() - 2) == "\r\n",
               "a record not ended by CRLF");
  record.remove_suffix(2);
  if (record.empty() || record.front() != '"') return std::string(record);
  FUZZ_REQUIRE(record.size() >= 2 && record.back() == '"',
               "a quoted field not closed");
  std::string field;
  for (std::size_t i = 1; i + 1 < record.size(); ++i) {
    if (record[i] == '"') {
      FUZZ_REQUIRE(record[i + 1] == '"', "a lone quote inside a field");
      ++i;
    }
    field += record[i];
  }
  return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  const std::string escaped = escape_html(text);
  FUZZ_REQUIRE(is_valid_utf8(escaped), "escaped text is not UTF-8");
  FUZZ_REQUIRE(escaped.find_first_of("<>\"'") == std::string::npos,
               "markup survived escaping: " + escaped);
  for (std::size_t at = escaped.find('&'); at != std::string::npos;
       at = escaped.find('&', at + 1)) {
    const std::string_view rest = std::string_view(escaped).substr(at);
    FUZZ_REQUIRE(rest.starts_with("&amp;") || rest.starts_with("&lt;") ||
                     rest.starts_with("&gt;") || rest.starts_with("&quot;") ||
                     rest.starts_with("&#39;"),
                 "a bare ampersand in escaped text");
  }
  for (unsigned char c : escaped) {
    FUZZ_REQUIRE(c >= 0x20 || c == '\t' || c == '\n' || c == '\r',
                 "a control character survived escaping");
  }

  const std::string encoded = percent_encode(text);
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                            c == '_' || c == '~';
    if (unreserved) continue;
    FUZZ_REQUIRE(
        c == '%' && i + 2 < encoded.size() &&
            std::isxdigit(static_cast<unsigned char>(encoded[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(encoded[i + 2])),
        "an unencoded byte in a URL component");
    i += 2;
  }

  const std::string record = csv_record({std::string(text)});
  FUZZ_REQUIRE(record.front() == '"', "a CSV field left unquoted");
  const std::string field = read_back(record);
  // Every cell a reader may cut from the field, on ';', ',' or a line
  // break and with its leading blanks trimmed, starts with something other
  // than a formula.
  std::size_t cell = 0;
  while (cell <= field.size()) {
    std::size_t end = field.find_first_of(";,\r\n", cell);
    if (end == std::string::npos) end = field.size();
    const std::size_t first = field.find_first_not_of(' ', cell);
    FUZZ_REQUIRE(
        first >= end || std::string_view("=+-@\t\r").find(field[first]) ==
                            std::string_view::npos,
        "a formula left armed");
    cell = end + 1;
  }
  // And the field is the text with only apostrophes added, each before a
  // character that would have begun a formula.
  std::size_t at = 0;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (at < text.size() && field[i] == text[at]) {
      ++at;
      continue;
    }
    FUZZ_REQUIRE(field[i] == '\'' && at < text.size() &&
                     std::string_view("=+-@\t\r").find(text[at]) !=
                         std::string_view::npos,
                 "a CSV field does not read back");
  }
  FUZZ_REQUIRE(at == text.size(), "a CSV field does not read back");

  // The header split at its first NUL: a name, then the header.
  const std::size_t nul = text.find('\0');
  const std::string_view name = text.substr(0, nul == text.npos ? 0 : nul);
  const std::string_view header =
      nul == text.npos ? text : text.substr(nul + 1);
  const std::string value = cookie_value(header, name);
  FUZZ_REQUIRE(value.empty() || header.find(value) != std::string_view::npos,
               "a cookie value that is not in the header");
  return 0;
}
