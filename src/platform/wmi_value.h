// A WMI property's value in the seven kinds the agent reads, converted once
// from what COM delivers by the property's CIM type. The agent's collectors
// and the simulated WMI service's conditions read values this one way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/wmi_port.h"

namespace quilmor {

struct WmiValue {
  enum class Kind {
    kNull,
    kBoolean,
    kUnsigned,
    kNegative,
    kFloat,
    kText,
    kList
  };

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;  // always below zero for kNegative
  double float_value = 0;           // always finite for kFloat
  std::string text;
  std::vector<WmiValue> list;
};

// The value of one property as COM delivered it, converted by its CIM
// type (the array flag 0x2000 is set for array properties).
//
// The variant is first brought to the declared type:
// - an integer CIM type (sint8 .. uint64) delivered as a signed variant
//   keeps the value when it fits; an unsigned type takes the variant's bits
//   at its own width (uint32 delivered as VT_I4 -1 is 4294967295). An
//   unsigned variant is range-checked. A value that fits neither way fails.
// - an integer CIM type delivered as VT_BSTR (WMI's form for 64-bit
//   integers) is parsed as a decimal number of that type: digits, a minus
//   sign only for the signed types, nothing else; text that does not parse
//   or does not fit fails.
// - char16 delivered as an integer variant (WMI uses VT_I2) becomes the
//   one-character text of that UTF-16 unit; a lone surrogate is U+FFFD.
// - every other pairing is taken as the variant delivered it: a string
//   property delivered as VT_I4 is a number, an integer property delivered
//   as VT_R8 or VT_BOOL is a float or a boolean.
// Then the variant decides the kind: empty and NULL are null; VT_BSTR is
// text; integers are unsigned from zero up and negative below; VT_R4 and
// VT_R8 are float, or null when NaN or infinite; VT_BOOL 0 is false, 0xFFFF
// true and any other pattern fails; VT_ARRAY is a list whose elements
// follow the same rules with the element type. Embedded objects
// (VT_UNKNOWN), VT_DISPATCH, VT_CY, VT_ERROR and nested VT_VARIANT fail, and
// so does an array holding one of them.
Result<WmiValue> convert_wmi_value(std::uint32_t cim_type,
                                   const RawVariant& variant);

}  // namespace quilmor
