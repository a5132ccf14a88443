// UTF-8 inside the agent, UTF-16 only at the Win32 calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quilmor::win32 {

// Invalid UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);
// Absent when the units are not well-formed UTF-16 (an unpaired surrogate).
std::optional<std::string> from_wide(std::wstring_view units);
// Unpaired surrogates become U+FFFD.
std::string from_wide_lossy(std::wstring_view units);

}  // namespace quilmor::win32
