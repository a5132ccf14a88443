#include "collector/query/wmi.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "common/unicode.h"

namespace quilmor {
namespace {

// Width and signedness of the integer CIM types.
struct IntegerType {
  unsigned bits = 0;
  bool is_signed = false;
  const char* name = "";
};

std::optional<IntegerType> integer_type(std::uint32_t cim_type) {
  switch (cim_type) {
    case cim::kSint8:
      return IntegerType{8, true, "sint8"};
    case cim::kUint8:
      return IntegerType{8, false, "uint8"};
    case cim::kSint16:
      return IntegerType{16, true, "sint16"};
    case cim::kUint16:
      return IntegerType{16, false, "uint16"};
    case cim::kSint32:
      return IntegerType{32, true, "sint32"};
    case cim::kUint32:
      return IntegerType{32, false, "uint32"};
    case cim::kSint64:
      return IntegerType{64, true, "sint64"};
    case cim::kUint64:
      return IntegerType{64, false, "uint64"};
    default:
      return std::nullopt;
  }
}

std::uint64_t unsigned_max(unsigned bits) {
  return bits >= 64 ? std::numeric_limits<std::uint64_t>::max()
                    : (std::uint64_t{1} << bits) - 1;
}

std::int64_t signed_max(unsigned bits) {
  return static_cast<std::int64_t>(unsigned_max(bits - 1));
}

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
Result<WmiValue> coerce_signed(std::int64_t value, const IntegerType& type) {
  if (type.is_signed) {
    if (value < signed_min(type.bits) || value > signed_max(type.bits)) {
      return conversion_error(std::to_string(value) + " does not fit " +
                              type.name);
    }
    return integer_value(value);
  }
  if (value >= 0) {
    if (static_cast<std::uint64_t>(value) > unsigned_max(type.bits)) {
      return conversion_error(std::to_string(value) + " does not fit " +
                              type.name);
    }
    return unsigned_value(static_cast<std::uint64_t>(value));
  }
  if (value < signed_min(type.bits)) {
    return conversion_error(std::to_string(value) + " does not fit " +
                            type.name);
  }
  return unsigned_value(static_cast<std::uint64_t>(value) &
                        unsigned_max(type.bits));
}

// An unsigned variant read as an integer CIM type: range-checked only.
Result<WmiValue> coerce_unsigned(std::uint64_t value, const IntegerType& type) {
  const std::uint64_t max =
      type.is_signed ? static_cast<std::uint64_t>(signed_max(type.bits))
                     : unsigned_max(type.bits);
  if (value > max) {
    return conversion_error(std::to_string(value) + " does not fit " +
                            type.name);
  }
  return unsigned_value(value);
}

// The decimal text WMI uses for 64-bit integers: digits, with one leading
// minus sign for the signed types; no blanks, no plus sign.
Result<WmiValue> parse_integer_text(const std::string& text,
                                    const IntegerType& type) {
  const char* const first = text.data();
  const char* const last = first + text.size();
  const auto fail = [&] {
    return conversion_error("text \"" + text + "\" is not a " + type.name +
                            " number");
  };
  if (type.is_signed) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) return fail();
    if (value < signed_min(type.bits) || value > signed_max(type.bits)) {
      return fail();
    }
    return integer_value(value);
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || value > unsigned_max(type.bits)) {
    return fail();
  }
  return unsigned_value(value);
}

// A char16 property arrives as VT_I2 holding one UTF-16 unit; it becomes
// a one-character text. A lone surrogate unit cannot stand for a character
// and becomes U+FFFD.
Result<WmiValue> char16_value(std::int64_t value) {
  if (value < -0x8000 || value > 0xFFFF) {
    return conversion_error(std::to_string(value) + " is not a char16 unit");
  }
  auto unit = static_cast<std::uint32_t>(value) & 0xFFFFu;
  if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
  std::string text;
  append_utf8(text, unit);
  return text_value(std::move(text));
}

Result<WmiValue> convert(std::uint32_t cim_type, const RawVariant& variant) {
  const std::optional<IntegerType> integer = integer_type(cim_type);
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
        if (variant.unsigned_value > 0xFFFF) {
          return conversion_error(std::to_string(variant.unsigned_value) +
                                  " is not a char16 unit");
        }
        return char16_value(static_cast<std::int64_t>(variant.unsigned_value));
      }
      return unsigned_value(variant.unsigned_value);

    case VariantType::kR4:
    case VariantType::kR8: {
      if (!std::isfinite(variant.real_value)) return null_value();
      WmiValue out;
      out.kind = WmiValue::Kind::kFloat;
      out.float_value = variant.real_value;
      return out;
    }

    case VariantType::kBool: {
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
  return conversion_error("unknown variant type");
}

const WmiValue* find(const WmiRow& row, std::string_view name) {
  const auto it = row.find(name);
  return it == row.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<WmiHandle> open_wmi_connection(Platform& platform,
                                             std::string_view wmi_namespace) {
  std::unique_ptr<WmiService> service = platform.wmi.connect(wmi_namespace);
  if (!service) return std::nullopt;
  return WmiHandle(std::move(service));
}

Result<WmiValue> convert_wmi_value(std::uint32_t cim_type,
                                   const RawVariant& variant) {
  // An array property's elements follow the rules of its element type.
  return convert(cim_type & ~cim::kArrayFlag, variant);
}

Result<std::vector<WmiRow>> wmi_query(WmiHandle& wmi, std::string_view wql) {
  auto raw_rows = wmi.service().exec_query(wql);
  if (!raw_rows) return raw_rows.error();
  std::vector<WmiRow> rows;
  rows.reserve(raw_rows->size());
  for (const RawRow& raw_row : *raw_rows) {
    WmiRow row;
    for (const RawProperty& property : raw_row) {
      auto value = convert_wmi_value(property.cim_type, property.value);
      if (!value) {
        return Error{value.error().kind,
                     property.name + ": " + value.error().message};
      }
      row.insert_or_assign(property.name, std::move(value).value());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> wmi_text(const WmiRow& row, std::string_view name) {
  const WmiValue* value = find(row, name);
  if (value == nullptr || value->kind != WmiValue::Kind::kText) {
    return std::nullopt;
  }
  return value->text;
}

std::optional<std::uint64_t> wmi_u64(const WmiRow& row, std::string_view name) {
  const WmiValue* value = find(row, name);
  if (value == nullptr || value->kind != WmiValue::Kind::kUnsigned) {
    return std::nullopt;
  }
  return value->unsigned_value;
}

std::optional<bool> wmi_bool(const WmiRow& row, std::string_view name) {
  const WmiValue* value = find(row, name);
  if (value == nullptr || value->kind != WmiValue::Kind::kBoolean) {
    return std::nullopt;
  }
  return value->boolean;
}

}  // namespace quilmor
