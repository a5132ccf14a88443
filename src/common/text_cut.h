// Cutting a text to a length limit without breaking a character, with a
// visible mark where it was cut.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace quilmor {

// Ends every cut text: U+2026 HORIZONTAL ELLIPSIS, one character of three
// bytes. A reader tells a cut text from a whole one by it.
inline constexpr std::string_view kCutMark = "\xE2\x80\xA6";

// How much a text may take, in characters (code points) and in bytes of
// UTF-8. A limit that does not apply is the largest size_t.
struct TextLimit {
  std::size_t characters = std::numeric_limits<std::size_t>::max();
  std::size_t bytes = std::numeric_limits<std::size_t>::max();
};

// Code points of UTF-8 `text`: every byte that is not a continuation byte
// (10xxxxxx) starts one, so invalid bytes count as characters of their own
// and a stray continuation byte counts with the character before it.
std::size_t count_characters(std::string_view text);

// `text` unchanged when it is within `limit`; otherwise its longest start
// that ends where a character begins and that, followed by kCutMark, is
// within both limits, then kCutMark. The cut never falls inside a UTF-8
// sequence. A limit too small for the mark itself (fewer than 1 character
// or 3 bytes) gives the empty text.
std::string cut_text(std::string_view text, TextLimit limit);

}  // namespace quilmor
