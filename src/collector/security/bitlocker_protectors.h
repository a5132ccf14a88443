// Reading numerical recovery passwords out of manage-bde's protector
// listing and out of the one-line answer of the PowerShell key script.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quilmor {

// A protector identifier (braces included) and its password; either may be
// empty.
struct ProtectorCapture {
  std::string id;
  std::string key;
};

// Eight groups of exactly six ASCII digits joined by hyphens (55 bytes).
bool is_numerical_password(std::string_view text);

// `text` without any U+0020 space.
std::string without_spaces(std::string_view text);

// Walks the listing line by line (each trimmed): a brace pair whose first
// "}" lies more than 30 characters after the first "{" is the current
// identifier; a line that is a numerical password once its spaces are gone
// is the current key, and ends the walk when an identifier was seen before
// it. manage-bde prints each protector's identifier before its password, so
// this pairs the first password after an identifier with that identifier.
// Here and below, an identifier that holds the captured password (spaces
// aside) comes back empty: it is shown and stored in the clear.
ProtectorCapture parse_protector_listing(std::string_view output);

// The key script prints "{id}|password". Absent without a bar or when the
// part after it, trimmed and without spaces, is no numerical password.
std::optional<ProtectorCapture> parse_powershell_key_line(
    std::string_view output);

}  // namespace quilmor
