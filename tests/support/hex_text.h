// Bytes as hexadecimal digits: inputs for what takes hex (the package's
// settings, SQL's UNHEX) and readable failure messages about invalid
// input. Header-only, for every test binary, the lowest layers' included.
#pragma once

#include <string>
#include <string_view>

namespace quilmor::testing {

// Two digits a byte, no separator: "c3a9" (upper case: "C3A9").
inline std::string hex_digits(std::string_view bytes, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0xf];
  }
  return hex;
}

// "C3 A9 ": each byte and a blank, for failure messages.
inline std::string spaced_hex(std::string_view bytes) {
  std::string out;
  for (const unsigned char byte : bytes) {
    out += hex_digits(std::string_view(reinterpret_cast<const char*>(&byte), 1),
                      true);
    out += ' ';
  }
  return out;
}

}  // namespace quilmor::testing
