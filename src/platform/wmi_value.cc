/*
 * Converts one WMI property value, as COM delivered it, into a WmiValue according to its CIM type.
 * convert_wmi_value strips the array flag and calls convert, which chooses a branch by variant
 * kind. For integer CIM types and char16, convert passes the value through coerce_signed,
 * coerce_unsigned, parse_integer_text or char16_value. Arrays recurse element by element with the
 * same type. The range helpers derive each type's limits from its bit width, and every refusal is
 * a kInvalid error whose message names the value.
 */
#include "platform/wmi_value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "common/unicode.h"
#include "platform/wmi_types.h"

namespace quilmor {
namespace {

// Largest value that fits in `bits` unsigned bits, e.g. 8 gives 255; 64 is handled separately
// because shifting a 64-bit one by 64 is undefined.
std::uint64_t unsigned_max(unsigned bits) {
  return bits >= 64 ? std::numeric_limits<std::uint64_t>::max()
                    : (std::uint64_t{1} << bits) - 1;
}

// One bit fewer than the unsigned maximum: 8 bits give 127, and 64 bits give the int64 maximum.
std::int64_t signed_max(unsigned bits) {
  return static_cast<std::int64_t>(unsigned_max(bits - 1));
}

// Written as minus the maximum minus one, so that 64 bits give the int64 minimum without overflow;
// 8 bits give -128.
std::int64_t signed_min(unsigned bits) { return -signed_max(bits) - 1; }

Error conversion_error(std::string detail) {
  return Error{ErrorKind::kInvalid, std::move(detail)};
}

WmiValue null_value() { return WmiValue{}; }

WmiValue unsigned_value(std::uint64_t value) {
  WmiValue out;
  out.kind = WmiValue::Kind::kUnsigned;
  out.unsigned_value = value;
  return out;
}

// Zero and above is kind unsigned, below zero kind negative.
WmiValue integer_value(std::int64_t value) {
  if (value >= 0) return unsigned_value(static_cast<std::uint64_t>(value));
  WmiValue out;
  out.kind = WmiValue::Kind::kNegative;
  out.negative_value = value;
  return out;
}

WmiValue text_value(std::string text) {
  WmiValue out;
  out.kind = WmiValue::Kind::kText;
  out.text = std::move(text);
  return out;
}

// A signed variant read as an integer CIM type. An unsigned type takes the
// variant's bits at its own width (WMI hands uint16 and uint32 over as
// VT_I4, so a uint32 of 4294967295 arrives as -1); a value that does not
// fit the type at all fails.
Result<WmiValue> coerce_signed(std::int64_t value, const CimType& type) {
  if (type.is_signed) {
    if (value < signed_min(type.integer_bits) ||
        value > signed_max(type.integer_bits)) {
      return conversion_error(std::to_string(value) + " does not fit " +
                              type.name);
    }
    return integer_value(value);
  }
  if (value >= 0) {
    if (static_cast<std::uint64_t>(value) > unsigned_max(type.integer_bits)) {
      return conversion_error(std::to_string(value) + " does not fit " +
                              type.name);
    }
    return unsigned_value(static_cast<std::uint64_t>(value));
  }
  // A negative value for an unsigned type is accepted down to the signed minimum of that width and
  // then masked. For uint16, -1 gives 65535 and -32768 gives 32768, while -40000 fails.
  if (value < signed_min(type.integer_bits)) {
    return conversion_error(std::to_string(value) + " does not fit " +
                            type.name);
  }
  return unsigned_value(static_cast<std::uint64_t>(value) &
                        unsigned_max(type.integer_bits));
}

// An unsigned variant read as an integer CIM type: range-checked only.
Result<WmiValue> coerce_unsigned(std::uint64_t value, const CimType& type) {
  // For a signed type only the positive half counts: sint8 refuses 200 because its maximum is 127.
  const std::uint64_t max =
      type.is_signed ? static_cast<std::uint64_t>(signed_max(type.integer_bits))
                     : unsigned_max(type.integer_bits);
  if (value > max) {
    return conversion_error(std::to_string(value) + " does not fit " +
                            type.name);
  }
  return unsigned_value(value);
}

// The decimal text WMI uses for 64-bit integers: digits, with one leading
// minus sign for the signed types; no blanks, no plus sign.
Result<WmiValue> parse_integer_text(const std::string& text,
                                    const CimType& type) {
  const char* const first = text.data();
  const char* const last = first + text.size();
  const auto fail = [&] {
    return conversion_error("text \"" + text + "\" is not a " + type.name +
                            " number");
  };
  if (type.is_signed) {
    std::int64_t value = 0;
    // from_chars accepts a leading minus only for signed targets and never accepts a plus or a
    // blank. end != last refuses trailing characters such as "12a", and an out-of-range number
    // sets ec.
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) return fail();
    if (value < signed_min(type.integer_bits) ||
        value > signed_max(type.integer_bits)) {
      return fail();
    }
    return integer_value(value);
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  // For uint32, the text "4294967296" parses as a uint64 but exceeds unsigned_max(32), so it
  // fails.
  if (ec != std::errc() || end != last ||
      value > unsigned_max(type.integer_bits)) {
    return fail();
  }
  return unsigned_value(value);
}

// A char16 property arrives as VT_I2 holding one UTF-16 unit; it becomes
// a one-character text. A lone surrogate unit cannot stand for a character
// and becomes U+FFFD.
Result<WmiValue> char16_value(std::int64_t value) {
  // Accepts both readings of a 16-bit unit: the signed VT_I2 range from -0x8000, and the unsigned
  // range up to 0xFFFF.
  if (value < -0x8000 || value > 0xFFFF) {
    return conversion_error(std::to_string(value) + " is not a char16 unit");
  }
  // Masking maps a negative VT_I2 to its unit: -1 becomes 0xFFFF, and -10240 becomes 0xD800, which
  // the next line turns into U+FFFD.
  auto unit = static_cast<std::uint32_t>(value) & 0xFFFFu;
  if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
  std::string text;
  append_utf8(text, unit);
  return text_value(std::move(text));
}

Result<WmiValue> convert(std::uint32_t cim_type, const RawVariant& variant) {
  // Null for every CIM type except the eight integers, so for those types the branches below keep
  // the variant's own kind.
  const CimType* const integer = find_cim_integer_type(cim_type);
  switch (variant.type) {
    case VariantType::kEmpty:
    case VariantType::kNull:
      return null_value();

    case VariantType::kBstr:
      if (integer) return parse_integer_text(variant.text, *integer);
      return text_value(variant.text);

    case VariantType::kI1:
    case VariantType::kI2:
    case VariantType::kI4:
    case VariantType::kI8:
      if (integer) return coerce_signed(variant.signed_value, *integer);
      if (cim_type == cim::kChar16) return char16_value(variant.signed_value);
      return integer_value(variant.signed_value);

    case VariantType::kUi1:
    case VariantType::kUi2:
    case VariantType::kUi4:
    case VariantType::kUi8:
      if (integer) return coerce_unsigned(variant.unsigned_value, *integer);
      if (cim_type == cim::kChar16) {
        // Checked here because the cast below would turn a value such as the uint64 maximum into
        // -1, which char16_value would accept.
        if (variant.unsigned_value > 0xFFFF) {
          return conversion_error(std::to_string(variant.unsigned_value) +
                                  " is not a char16 unit");
        }
        return char16_value(static_cast<std::int64_t>(variant.unsigned_value));
      }
      return unsigned_value(variant.unsigned_value);

    case VariantType::kR4:
    case VariantType::kR8: {
      // NaN and the infinities become null, which keeps every kFloat value finite.
      if (!std::isfinite(variant.real_value)) return null_value();
      WmiValue out;
      out.kind = WmiValue::Kind::kFloat;
      out.float_value = variant.real_value;
      return out;
    }

    case VariantType::kBool: {
      // 0xFFFF is VARIANT_TRUE's bit pattern; because bool_bits keeps the raw pattern, any other
      // non-zero pattern can be refused here.
      if (variant.bool_bits != 0 && variant.bool_bits != 0xFFFF) {
        return conversion_error("VT_BOOL bit pattern " +
                                std::to_string(variant.bool_bits) +
                                " is neither 0 nor 0xFFFF");
      }
      WmiValue out;
      out.kind = WmiValue::Kind::kBoolean;
      out.boolean = variant.bool_bits == 0xFFFF;
      return out;
    }

    case VariantType::kArray: {
      WmiValue out;
      out.kind = WmiValue::Kind::kList;
      out.list.reserve(variant.elements.size());
      for (std::size_t i = 0; i < variant.elements.size(); ++i) {
        // Elements are converted with the same CIM type, whose array flag is already removed. The
        // first failing element fails the whole list, with its index in the message, e.g. "element
        // 2: ...".
        auto element = convert(cim_type, variant.elements[i]);
        if (!element) {
          return conversion_error("element " + std::to_string(i) + ": " +
                                  element.error().message);
        }
        out.list.push_back(std::move(element).value());
      }
      return out;
    }

    case VariantType::kUnknown:
      return conversion_error("embedded object");
    case VariantType::kDispatch:
      return conversion_error("VT_DISPATCH value");
    case VariantType::kCy:
      return conversion_error("VT_CY value");
    case VariantType::kError:
      return conversion_error("VT_ERROR value");
    case VariantType::kVariant:
      return conversion_error("nested VT_VARIANT value");
  }
  // Reached only for a VariantType value outside the enumerators handled above.
  return conversion_error("unknown variant type");
}

}  // namespace

// For example, an array of uint32 arrives as 0x2000 | 19 and is converted with type 19.
Result<WmiValue> convert_wmi_value(std::uint32_t cim_type,
                                   const RawVariant& variant) {
  // An array property's elements follow the rules of its element type.
  return convert(cim_type & ~cim::kArrayFlag, variant);
}

}  // namespace quilmor
