// Text helpers every layer shares. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quilmor {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The Unicode White_Space property (25 code points).
bool is_white_space(char32_t code_point);

// Removes leading and trailing White_Space characters. Invalid bytes are
// never white space and stop the trim.
std::string_view trim(std::string_view text);

// Full Unicode case mapping: the unconditional mappings of UnicodeData and
// SpecialCasing, no locale or context rules (a final capital sigma gives
// σ). Invalid bytes are copied unchanged.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Plain substring test on the exact bytes.
bool contains(std::string_view text, std::string_view fragment);

// Splits on LF, dropping a CR right before each LF; a final piece without
// LF is a line, an empty piece after a final LF is not.
std::vector<std::string> lines(std::string_view text);

// Text before and after the first `separator` (an ASCII character), or
// absent when none.
std::optional<std::pair<std::string, std::string>> split_at_first(
    std::string_view text, char separator);

// Every non-overlapping occurrence, scanning from the left; an empty
// `from` leaves the text unchanged.
std::string replace_all(std::string_view text, std::string_view from,
                        std::string_view to);

std::string join(const std::vector<std::string>& parts,
                 std::string_view separator);

// UTF-8 decoding where every invalid sequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The text as a console or a log line may show it: every C0 control
// character and DEL as "\xNN" (two lower-case hex digits; a line feed is
// "\x0a", an escape "\x1b"), every C1 control (U+0080 to U+009F) as
// "\uNNNN", and each byte of an invalid UTF-8 sequence as "\xNN".
// Everything else, backslashes included, is kept as it is.
std::string escape_control_characters(std::string_view text);

// Equality after folding ASCII letters only; other bytes compare exactly.
bool ascii_iequals(std::string_view a, std::string_view b);

// ASCII letters lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace quilmor
