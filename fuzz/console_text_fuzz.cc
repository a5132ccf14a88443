// What the console does with text a PC reported or a browser sent: the HTML
// escaping, URL encoding, CSV records and the Cookie header. Escaped text
// holds no markup character and is valid UTF-8; a CSV record reads back as
// its field; the cookie found is a piece of the header.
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
  std::string field = read_back(record);
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) !=
                           std::string_view::npos) {
    FUZZ_REQUIRE(field.size() == text.size() + 1 && field.front() == '\'',
                 "a formula left armed");
    field.erase(0, 1);
  }
  FUZZ_REQUIRE(field == text, "a CSV field does not read back");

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
