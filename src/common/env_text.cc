/*
 * Reads environment-variable files. env_file_text turns file bytes, with or without a byte order
 * mark, into UTF-8 text. parse_env_text splits that text into name and value pairs line by line,
 * and acceptable_env_assignment decides whether a pair can be set.
 */
#include "common/env_text.h"

#include "common/text.h"
#include "common/unicode.h"

namespace quilmor {
namespace {

// Removes every repeated quote at either end, even an unpaired one: "abc gives abc.
std::string_view strip_all(std::string_view value, char quote) {
  while (!value.empty() && value.front() == quote) value.remove_prefix(1);
  while (!value.empty() && value.back() == quote) value.remove_suffix(1);
  return value;
}

// Big-endian byte pairs as UTF-16 code units; a last odd byte is left out.
std::u16string utf16be_units(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) {
    units.push_back(
        static_cast<char16_t>((static_cast<unsigned char>(bytes[k]) << 8) |
                              static_cast<unsigned char>(bytes[k + 1])));
  }
  return units;
}

}  // namespace

std::optional<std::string> env_file_text(std::string_view bytes) {
  const ByteOrderMark mark = byte_order_mark(bytes);
  if (mark == ByteOrderMark::kUtf16Le || mark == ByteOrderMark::kUtf16Be) {
    const std::string_view body = bytes.substr(2);
    // After the two-byte mark the body must hold whole code units; an odd byte count gives none.
    if (body.size() % 2 != 0) return std::nullopt;
    return utf16_to_utf8(mark == ByteOrderMark::kUtf16Le ? utf16le_units(body)
                                                         : utf16be_units(body));
  }
  if (mark == ByteOrderMark::kUtf8) bytes.remove_prefix(3);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::vector<EnvAssignment> parse_env_text(std::string_view text) {
  std::vector<EnvAssignment> assignments;
  std::size_t start = 0;
  // The <= also visits the empty text after a final newline, which is then skipped as an empty
  // line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;

    // trim also removes a \r left on the last line, since U+000D is white space.
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = trim(line.substr(eq + 1));
    // Double quotes are stripped first, then single ones: "'x'" gives x. Only the first = splits
    // the line, so a value may contain more of them.
    value = strip_all(strip_all(value, '"'), '\'');
    assignments.push_back(
        {std::string(trim(line.substr(0, eq))), std::string(value)});
  }
  return assignments;
}

bool acceptable_env_assignment(const EnvAssignment& a) {
  if (a.name.empty()) return false;
  if (a.name.find('=') != std::string::npos) return false;
  if (a.name.find('\0') != std::string::npos) return false;
  return a.value.find('\0') == std::string::npos;
}

}  // namespace quilmor
