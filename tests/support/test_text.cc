/*
 * Builds byte and text forms of values for test expectations: UTF-16 code units as little-endian
 * bytes, and a WmiValue as readable text, with lists described recursively.
 */
#include "support/test_text.h"

#include <sstream>

namespace quilmor::testing {

Bytes utf16le(const std::u16string& units) {
  Bytes out;
  for (char16_t u : units) {
    // Low byte first: unit 0x00E9 gives bytes 0xE9, 0x00.
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

std::string describe(const WmiValue& value) {
  using Kind = WmiValue::Kind;
  std::ostringstream out;
  // Seventeen significant digits tell any two distinct doubles apart in the text.
  out.precision(17);
  switch (value.kind) {
    case Kind::kNull:
      out << "null";
      break;
    case Kind::kBoolean:
      out << (value.boolean ? "true" : "false");
      break;
    case Kind::kUnsigned:
      out << "unsigned " << value.unsigned_value;
      break;
    case Kind::kNegative:
      out << "negative " << value.negative_value;
      break;
    case Kind::kFloat:
      out << "float " << value.float_value;
      break;
    case Kind::kText:
      out << "text \"" << value.text << "\"";
      break;
    case Kind::kList: {
      out << "list[";
      for (std::size_t i = 0; i < value.list.size(); ++i) {
        // Every element after the first gets a comma and space before it, so two elements give
        // list[null, true].
        out << (i == 0 ? "" : ", ") << describe(value.list[i]);
      }
      out << "]";
      break;
    }
  }
  return out.str();
}

}  // namespace quilmor::testing
