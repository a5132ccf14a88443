/*
 * Decodes UTF-8 to test text validity, test Unicode white space, trim, and lower-case ASCII
 * letters. decode_at reads one code point forward and reports length 0 for any malformed sequence.
 * is_valid_utf8 and the left edge of trim step forward with it, while decode_before walks back
 * from the right edge so trim never splits a character.
 */
#include "collector/text_utils.h"

#include <array>

namespace quilmor {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;  // 0 when the bytes at the position are invalid
};

// The lead byte's high bits give the sequence length and its payload bits, and each continuation
// byte must be 10xxxxxx and adds six bits. The minimum rejects overlong forms: C0 80 decodes to 0,
// below the 0x80 a two-byte form needs, so it gets length 0.
Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return {0, 0};
  }
  // A sequence cut by the end of the text counts as invalid, so no byte past the end is read.
  if (pos + length > text.size()) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {0, 0};
  }
  return {cp, length};
}

// Start of the code point that ends at `end` (exclusive), if valid.
std::optional<Decoded> decode_before(std::string_view text, std::size_t end) {
  // Tries each start one to four bytes back. For "é" (C3 A9) with end 2, start 1 is a lone
  // continuation byte (length 0, keep going) and start 0 decodes with length 2, a match. A valid
  // character of another length means the byte there starts a character that does not end at
  // `end`, so there is none.
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const std::size_t start = end - length;
    const Decoded d = decode_at(text, start);
    if (d.length == length) return d;
    if (d.length != 0) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    if (d.length == 0) return false;
    pos += d.length;
  }
  return true;
}

bool is_white_space(char32_t cp) {
  static constexpr std::array<char32_t, 10> kSingles = {
      0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0};
  if (cp >= 0x09 && cp <= 0x0D) return true;
  if (cp >= 0x2000 && cp <= 0x200A) return true;
  for (std::size_t i = 0; i + 1 < kSingles.size(); ++i) {
    if (kSingles[i] == cp) return true;
  }
  return false;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (d.length == 0 || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const auto d = decode_before(text, end);
    if (!d || !is_white_space(d->code_point)) break;
    end -= d->length;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace quilmor
