/*
 * Reads the typed form of a property. "cimtype" names the CIM type, "variant" names the COM
 * variant, and "value", "bool_bits" or "element_variant" supply its payload. typed_json_value
 * checks the members, resolves the CIM type and gathers the rest into a VariantForm for
 * make_variant, which looks up the variant name and dispatches to a payload reader by variant
 * family. Arrays recurse through array_payload back into make_variant with a growing depth. The
 * CIM type and the variant are resolved separately and never compared, so a file can state any
 * pairing of the two.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/sim/wmi_json_value.h"
#include "platform/wmi_types.h"

namespace quilmor::sim {
namespace {

// A CIM type name, "[]" after it marking an array ("uint16[]").
std::optional<std::uint32_t> cim_type_named(std::string_view name) {
  // The size check keeps a name of just "[]" from being stripped to nothing; it then fails lookup
  // as an unknown type.
  std::uint32_t flags = 0;
  if (name.size() > 2 && name.ends_with("[]")) {
    flags = cim::kArrayFlag;
    name.remove_suffix(2);
  }
  const CimType* type = find_cim_type_named(name);
  if (type == nullptr) return std::nullopt;
  return type->number | flags;
}

// Matching is exact and case sensitive: "BSTR" is unknown.
std::optional<VariantType> variant_named(std::string_view name) {
  static const std::pair<std::string_view, VariantType> kVariants[] = {
      {"empty", VariantType::kEmpty},
      {"null", VariantType::kNull},
      {"bstr", VariantType::kBstr},
      {"i1", VariantType::kI1},
      {"i2", VariantType::kI2},
      {"i4", VariantType::kI4},
      {"i8", VariantType::kI8},
      {"ui1", VariantType::kUi1},
      {"ui2", VariantType::kUi2},
      {"ui4", VariantType::kUi4},
      {"ui8", VariantType::kUi8},
      {"r4", VariantType::kR4},
      {"r8", VariantType::kR8},
      {"bool", VariantType::kBool},
      {"array", VariantType::kArray},
      {"unknown", VariantType::kUnknown},
      {"dispatch", VariantType::kDispatch},
      {"cy", VariantType::kCy},
      {"error", VariantType::kError},
      {"variant", VariantType::kVariant}};
  for (const auto& [variant_name, type] : kVariants) {
    if (name == variant_name) return type;
  }
  return std::nullopt;
}

// The bits of the integer variants; 0 for the others.
unsigned variant_bits(VariantType type) {
  switch (type) {
    case VariantType::kI1:
    case VariantType::kUi1:
      return 8;
    case VariantType::kI2:
    case VariantType::kUi2:
      return 16;
    case VariantType::kI4:
    case VariantType::kUi4:
      return 32;
    case VariantType::kI8:
    case VariantType::kUi8:
    // Currency and error variants are read as 64-bit signed integers.
    case VariantType::kCy:
    case VariantType::kError:
      return 64;
    default:
      return 0;
  }
}

// One variant and its payload: a typed form, an element object, or a plain
// element under "element_variant".
struct VariantForm {
  // The variant name as written; make_variant looks it up.
  std::string variant;
  // The "value" member, or the element itself for a plain array element; null when absent.
  const JsonNode* value = nullptr;
  // Set only when the JSON has "bool_bits"; make_variant rejects it for any variant but bool.
  const JsonNode* bool_bits = nullptr;
  // Names the variant of this array's plain elements; only an array variant may have it.
  const JsonNode* element_variant = nullptr;
  // Line reported in errors: the typed value's line, or the element's line inside an array.
  std::size_t line = 0;
};

// Declared ahead because array_payload and make_variant call each other.
Result<RawVariant> make_variant(const VariantForm& form, int depth);

Result<std::int64_t> signed_payload(const VariantForm& form, unsigned bits) {
  const JsonNode* v = form.value;
  // Range of a two's complement integer of the given width: bits 8 gives 127 and -128, bits 64 the
  // full int64 range; the shift is avoided at 64, where it would overflow.
  const std::int64_t max = bits >= 64 ? std::numeric_limits<std::int64_t>::max()
                                      : (std::int64_t{1} << (bits - 1)) - 1;
  const std::int64_t min = -max - 1;
  // Either JSON integer kind is accepted when in range; for i1, -128 and 127 pass while 128 fails.
  if (v != nullptr && v->kind == JsonNode::Kind::kSigned &&
      v->signed_value >= min) {
    return v->signed_value;
  }
  if (v != nullptr && v->kind == JsonNode::Kind::kUnsigned &&
      v->unsigned_value <= static_cast<std::uint64_t>(max)) {
    return static_cast<std::int64_t>(v->unsigned_value);
  }
  return line_error(form.line,
                    "variant " + form.variant + " needs an integer from " +
                        std::to_string(min) + " to " + std::to_string(max));
}

Result<std::uint64_t> unsigned_payload(const VariantForm& form, unsigned bits) {
  const JsonNode* v = form.value;
  // Width 8 allows 0 to 255; only a kUnsigned node is accepted, so signed or real input fails
  // whatever its value.
  const std::uint64_t max = bits >= 64
                                ? std::numeric_limits<std::uint64_t>::max()
                                : (std::uint64_t{1} << bits) - 1;
  if (v != nullptr && v->kind == JsonNode::Kind::kUnsigned &&
      v->unsigned_value <= max) {
    return v->unsigned_value;
  }
  return line_error(form.line, "variant " + form.variant +
                                   " needs an integer from 0 to " +
                                   std::to_string(max));
}

Result<double> real_payload(const VariantForm& form, bool single) {
  const JsonNode* v = form.value;
  double value = 0;
  // Integers are widened to double; the three texts stand for the non-finite values JSON cannot
  // write.
  if (v != nullptr && v->kind == JsonNode::Kind::kReal) {
    value = v->real;
  } else if (v != nullptr && v->kind == JsonNode::Kind::kSigned) {
    value = static_cast<double>(v->signed_value);
  } else if (v != nullptr && v->kind == JsonNode::Kind::kUnsigned) {
    value = static_cast<double>(v->unsigned_value);
  } else if (v != nullptr && v->kind == JsonNode::Kind::kText &&
             v->text == "NaN") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else if (v != nullptr && v->kind == JsonNode::Kind::kText &&
             v->text == "Infinity") {
    value = std::numeric_limits<double>::infinity();
  } else if (v != nullptr && v->kind == JsonNode::Kind::kText &&
             v->text == "-Infinity") {
    value = -std::numeric_limits<double>::infinity();
  } else {
    return line_error(form.line,
                      "variant " + form.variant +
                          " needs a number, \"NaN\", \"Infinity\" or "
                          "\"-Infinity\"");
  }
  // r8 values and non-finite r4 values pass as they are.
  if (!single || !std::isfinite(value)) return value;
  // A finite value beyond the float range is an error instead of silently becoming infinity.
  if (std::fabs(value) > FLT_MAX) {
    return line_error(form.line, "value does not fit variant r4");
  }
  // Rounding through float keeps what an r4 would actually hold: 0.1 becomes 0.100000001490116...
  return static_cast<double>(static_cast<float>(value));
}

Result<RawVariant> array_payload(const VariantForm& form, int depth) {
  if (form.value == nullptr || form.value->kind != JsonNode::Kind::kArray) {
    return line_error(form.line, "variant array needs an array value");
  }
  // Depth counts array levels from the property's own array at 0; depths 0 through 8 are allowed,
  // nine levels in all.
  if (depth > 8) return line_error(form.line, "arrays nested too deeply");
  if (form.element_variant != nullptr &&
      form.element_variant->kind != JsonNode::Kind::kText) {
    return line_error(form.line, "\"element_variant\" must be a variant name");
  }
  RawVariant out = variant_of(VariantType::kArray);
  for (const JsonNode& element : form.value->elements) {
    VariantForm element_form;
    element_form.line = element.line;
    // An object element carries its own variant and payload, so one array can mix variants and
    // nest arrays with their own element_variant.
    if (element.kind == JsonNode::Kind::kObject) {
      static constexpr std::string_view kAllowed[] = {
          "variant", "value", "bool_bits", "element_variant"};
      for (const JsonMember& m : element.members) {
        if (std::find(std::begin(kAllowed), std::end(kAllowed), m.name) ==
            std::end(kAllowed)) {
          return line_error(
              m.line, "unknown member \"" + m.name + "\" in an array element");
        }
      }
      const JsonNode* variant = element.member("variant");
      if (variant == nullptr || variant->kind != JsonNode::Kind::kText) {
        return line_error(element.line,
                          "an array element object needs \"variant\"");
      }
      element_form.variant = variant->text;
      element_form.value = element.member("value");
      element_form.bool_bits = element.member("bool_bits");
      element_form.element_variant = element.member("element_variant");
    } else {
      if (form.element_variant == nullptr) {
        return line_error(form.line,
                          "variant array needs \"element_variant\" "
                          "for its plain elements");
      }
      element_form.variant = form.element_variant->text;
      element_form.value = &element;
    }
    // The first failing element fails the whole array.
    auto v = make_variant(element_form, depth + 1);
    if (!v) return v.error();
    out.elements.push_back(std::move(v).value());
  }
  return out;
}

Result<RawVariant> make_variant(const VariantForm& form, int depth) {
  const std::optional<VariantType> type = variant_named(form.variant);
  if (!type) {
    return line_error(form.line, "unknown variant \"" + form.variant + "\"");
  }
  // Payload members that belong to another variant are rejected rather than ignored.
  if (form.bool_bits != nullptr && *type != VariantType::kBool) {
    return line_error(form.line, "\"bool_bits\" belongs to variant bool");
  }
  if (form.element_variant != nullptr && *type != VariantType::kArray) {
    return line_error(form.line,
                      "\"element_variant\" belongs to variant array");
  }
  RawVariant out = variant_of(*type);
  switch (*type) {
    case VariantType::kEmpty:
    case VariantType::kNull:
    case VariantType::kUnknown:
    case VariantType::kDispatch:
    case VariantType::kVariant:
      // These variants accept an absent value or an explicit JSON null.
      if (form.value != nullptr && form.value->kind != JsonNode::Kind::kNull) {
        return line_error(form.line,
                          "variant " + form.variant + " carries no value");
      }
      return out;
    case VariantType::kBstr:
      if (form.value == nullptr || form.value->kind != JsonNode::Kind::kText) {
        return line_error(form.line, "variant bstr needs a text value");
      }
      out.text = form.value->text;
      return out;
    case VariantType::kI1:
    case VariantType::kI2:
    case VariantType::kI4:
    case VariantType::kI8:
    case VariantType::kCy:
    case VariantType::kError: {
      auto v = signed_payload(form, variant_bits(*type));
      if (!v) return v.error();
      out.signed_value = *v;
      return out;
    }
    case VariantType::kUi1:
    case VariantType::kUi2:
    case VariantType::kUi4:
    case VariantType::kUi8: {
      auto v = unsigned_payload(form, variant_bits(*type));
      if (!v) return v.error();
      out.unsigned_value = *v;
      return out;
    }
    case VariantType::kR4:
    case VariantType::kR8: {
      auto v = real_payload(form, *type == VariantType::kR4);
      if (!v) return v.error();
      out.real_value = *v;
      return out;
    }
    case VariantType::kBool:
      // Exactly one of the two is required: both present or both absent is an error.
      if ((form.value == nullptr) == (form.bool_bits == nullptr)) {
        return line_error(form.line,
                          "variant bool needs either \"value\" "
                          "(true or false) or \"bool_bits\"");
      }
      // bool_bits sets the raw 16-bit pattern, letting a file state values other than 0 and
      // 0xFFFF.
      if (form.bool_bits != nullptr) {
        if (form.bool_bits->kind != JsonNode::Kind::kUnsigned ||
            form.bool_bits->unsigned_value > 0xFFFF) {
          return line_error(form.line,
                            "\"bool_bits\" must be an integer from 0 to 65535");
        }
        out.bool_bits =
            static_cast<std::uint16_t>(form.bool_bits->unsigned_value);
        return out;
      }
      if (form.value->kind != JsonNode::Kind::kBoolean) {
        return line_error(form.line, "variant bool needs true or false");
      }
      // JSON true maps to all 16 bits set, the COM convention for true.
      out.bool_bits = form.value->boolean ? 0xFFFF : 0;
      return out;
    case VariantType::kArray:
      return array_payload(form, depth);
  }
  // Reached only for a VariantType the switch does not list.
  return line_error(form.line, "unknown variant \"" + form.variant + "\"");
}

}  // namespace

Result<TypedValue> typed_json_value(const JsonNode& object, std::size_t line) {
  // Any member outside these names fails, which catches misspelled payload members.
  static constexpr std::string_view kAllowed[] = {
      "cimtype", "variant", "value", "bool_bits", "element_variant"};
  for (const JsonMember& m : object.members) {
    if (std::find(std::begin(kAllowed), std::end(kAllowed), m.name) ==
        std::end(kAllowed)) {
      return line_error(m.line,
                        "unknown member \"" + m.name + "\" in a typed value");
    }
  }
  const JsonNode* cimtype = object.member("cimtype");
  // cimtype is present because json_property_value calls this only after is_typed_form found it.
  if (cimtype->kind != JsonNode::Kind::kText) {
    return line_error(line, "\"cimtype\" must be a CIM type name");
  }
  const std::optional<std::uint32_t> cim_type = cim_type_named(cimtype->text);
  if (!cim_type) {
    return line_error(line, "unknown CIM type \"" + cimtype->text + "\"");
  }
  const JsonNode* variant = object.member("variant");
  if (variant == nullptr || variant->kind != JsonNode::Kind::kText) {
    return line_error(line, "a typed value needs \"variant\"");
  }
  VariantForm form;
  form.variant = variant->text;
  form.value = object.member("value");
  form.bool_bits = object.member("bool_bits");
  form.element_variant = object.member("element_variant");
  form.line = line;
  // Depth starts at 0 for the property's own variant.
  auto raw = make_variant(form, 0);
  if (!raw) return raw.error();
  return TypedValue{*cim_type, std::move(raw).value()};
}

}  // namespace quilmor::sim
