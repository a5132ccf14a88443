#include "platform/win32/wide.h"

#include "common/unicode.h"

namespace quilmor::win32 {

// wchar_t is a UTF-16 code unit on Windows, so the portable converters
// apply unit for unit.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring to_wide(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::optional<std::string> from_wide(std::wstring_view units) {
  return utf16_to_utf8(std::u16string(units.begin(), units.end()));
}

std::string from_wide_lossy(std::wstring_view units) {
  return utf16_to_utf8_lossy(std::u16string(units.begin(), units.end()));
}

}  // namespace quilmor::win32
