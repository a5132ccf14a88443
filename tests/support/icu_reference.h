// ICU as the reference the text functions are checked against, for the
// tests and the fuzz targets alike: nothing here goes through this agent's
// own conversions.
#pragma once

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quilmor::testing {

// The UTF-8 of code points by ICU's encoder. Surrogates and values above
// U+10FFFF have no UTF-8 form and are not to be passed.
inline std::string icu_utf8(std::u32string_view code_points) {
  std::string out;
  for (const char32_t cp : code_points) {
    std::uint8_t bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(cp));
    out.append(reinterpret_cast<const char*>(bytes),
               static_cast<std::size_t>(length));
  }
  return out;
}

// ICU's full case mapping with the root locale, for one code point, as
// UTF-8. Its context rule (Final_Sigma) cannot fire on a single character,
// so the result is the unconditional mapping. "<ICU error ...>" when ICU
// refuses.
inline std::string icu_case(char32_t cp, bool upper) {
  UChar source[2];
  std::int32_t source_length = 0;
  UBool error = false;
  U16_APPEND(source, source_length, 2, static_cast<UChar32>(cp), error);
  UChar mapped[16];
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t mapped_length =
      upper ? u_strToUpper(mapped, 16, source, source_length, "", &status)
            : u_strToLower(mapped, 16, source, source_length, "", &status);
  char bytes[64];
  std::int32_t byte_length = 0;
  if (U_SUCCESS(status)) {
    u_strToUTF8(bytes, sizeof bytes, &byte_length, mapped, mapped_length,
                &status);
  }
  if (U_FAILURE(status) || error) {
    return "<ICU error " + std::string(u_errorName(status)) + ">";
  }
  return std::string(bytes, static_cast<std::size_t>(byte_length));
}

}  // namespace quilmor::testing
