// UTF-8 and UTF-16 conversions, written once for every layer and both
// backends (Windows hands out UTF-16; everything inside is UTF-8).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quilmor {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Utf8Char {
  char32_t code_point;  // U+FFFD when the bytes are invalid
  std::size_t length;   // bytes taken: at least 1 inside the text
  bool valid;
};

// Decodes the character at `pos` (pos < text.size()) by the well-formed
// sequences of the Unicode standard: no overlong forms, no surrogates,
// nothing above U+10FFFF. An invalid sequence is reported with the length
// of its maximal subpart, so that decoding goes on right after it.
Utf8Char decode_utf8_char(std::string_view text, std::size_t pos);

void append_utf8(std::string& out, char32_t code_point);
void append_utf16(std::u16string& out, char32_t code_point);

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);
// Absent when the units hold an unpaired surrogate; `bad_at` (when given)
// receives the index of the first one.
std::optional<std::string> utf16_to_utf8(std::u16string_view units,
                                         std::size_t* bad_at = nullptr);

// Each maximal subpart of an invalid sequence becomes one U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
// Absent when the text is not well-formed; `bad_at` (when given) receives
// the offset of the first invalid sequence.
std::optional<std::u16string> utf8_to_utf16_strict(
    std::string_view text, std::size_t* bad_at = nullptr);

// The mark a text file may start with, by its bytes: EF BB BF, FF FE or
// FE FF (UTF-8, UTF-16LE, UTF-16BE); kNone for anything else.
enum class ByteOrderMark { kNone, kUtf8, kUtf16Le, kUtf16Be };
ByteOrderMark byte_order_mark(std::string_view bytes);

// Little-endian byte pairs as UTF-16 code units, surrogates and NULs as they
// are. A last odd byte is no unit and is left out: a caller that refuses it
// checks bytes.size() % 2.
std::u16string utf16le_units(std::string_view bytes);

}  // namespace quilmor
