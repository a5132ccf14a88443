// Text helpers shared by the driver and the collectors. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quilmor {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The Unicode White_Space property (25 code points).
bool is_white_space(char32_t code_point);

// Removes leading and trailing White_Space characters. Invalid bytes are
// never white space and stop the trim.
std::string_view trim(std::string_view text);

// Lower-cases the ASCII letters only. Enough wherever the result is only
// compared with ASCII texts: no other character lower-cases to an ASCII
// letter except U+212A KELVIN SIGN, which gives "k".
std::string ascii_lower(std::string_view text);

}  // namespace quilmor
