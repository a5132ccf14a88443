// The package's hex values: a value decoded is valid UTF-8 without NUL whose
// hex digits are the input (either case), and a refusal gives no value.
#include <cstdint>

#include "common/text.h"
#include "fuzz_support.h"
#include "install_arguments.h"

using namespace quilmor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view hex = fuzz::as_text(data, size);
  const DecodedValue decoded = decode_hex_value(hex);
  if (!decoded.refusal.empty()) {
    FUZZ_REQUIRE(decoded.value.empty(), "a refusal with a value");
    return 0;
  }
  FUZZ_REQUIRE(is_valid_utf8(decoded.value), "a value that is not UTF-8");
  FUZZ_REQUIRE(decoded.value.find('\0') == std::string::npos,
               "a value holding NUL");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string again;
  for (const unsigned char byte : decoded.value) {
    again += kDigits[byte >> 4];
    again += kDigits[byte & 0x0f];
  }
  FUZZ_REQUIRE(again == ascii_lower(hex),
               "the value's hex digits are not the input's");
  return 0;
}
