/*
 * Converts a JSON value written without a cimtype into the CIM type and COM variant WMI would
 * report for it. Text becomes string, integers become uint64 or sint64, other numbers become
 * real64, booleans have all 16 bits set for true, and nested objects become an object-typed value
 * with no contents. Arrays pick one element type for all their elements. is_typed_form decides
 * whether json_property_value takes this path or the typed one.
 */
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/sim/wmi_json_value.h"

namespace quilmor::sim {
namespace {

// A plain array: the element type is the one kind its elements share.
TypedValue plain_array(const JsonNode& array) {
  // One flag per kind that appears; nulls set none, so they never influence the element type.
  bool any_text = false, any_bool = false, any_number = false,
       any_other = false;
  bool any_negative = false, any_real = false;
  for (const JsonNode& e : array.elements) {
    switch (e.kind) {
      case JsonNode::Kind::kNull:
        break;
      case JsonNode::Kind::kText:
        any_text = true;
        break;
      case JsonNode::Kind::kBoolean:
        any_bool = true;
        break;
      case JsonNode::Kind::kSigned:
        any_number = any_negative = true;
        break;
      case JsonNode::Kind::kUnsigned:
        any_number = true;
        break;
      case JsonNode::Kind::kReal:
        any_number = any_real = true;
        break;
      case JsonNode::Kind::kArray:
      case JsonNode::Kind::kObject:
        any_other = true;
        break;
    }
  }
  // A sint64 element type cannot hold an unsigned value above the int64 maximum, so such a mix
  // falls back to real64: [-1, 18446744073709551615] becomes a real64 array.
  if (any_negative) {
    for (const JsonNode& e : array.elements) {
      if (e.kind == JsonNode::Kind::kUnsigned &&
          e.unsigned_value > static_cast<std::uint64_t>(
                                 std::numeric_limits<std::int64_t>::max())) {
        any_real = true;
      }
    }
  }
  // Numbers of any sort count as one kind; text, booleans and numbers mixed, or any nested array
  // or object, make an object array.
  const int kinds =
      int{any_text} + int{any_bool} + int{any_number} + int{any_other};

  TypedValue out;
  out.variant = variant_of(VariantType::kArray);
  // Stays string when nothing but nulls was seen, including for an empty array.
  std::uint32_t element_type = cim::kString;
  if (kinds > 1 || any_other) {
    element_type = cim::kObject;
  } else if (any_bool) {
    element_type = cim::kBoolean;
  } else if (any_real) {
    element_type = cim::kReal64;
  } else if (any_negative) {
    element_type = cim::kSint64;
  } else if (any_number) {
    element_type = cim::kUint64;
  }
  out.cim_type = element_type | cim::kArrayFlag;
  // Nulls stay null whatever the element type; elements of an object array become unknown variants
  // with no payload.
  for (const JsonNode& e : array.elements) {
    RawVariant v;
    if (e.kind == JsonNode::Kind::kNull) {
      v.type = VariantType::kNull;
    } else if (element_type == cim::kObject) {
      v.type = VariantType::kUnknown;
    } else if (element_type == cim::kString) {
      v.type = VariantType::kBstr;
      v.text = e.text;
    } else if (element_type == cim::kBoolean) {
      v.type = VariantType::kBool;
      v.bool_bits = e.boolean ? 0xFFFF : 0;
    } else if (element_type == cim::kReal64) {
      v.type = VariantType::kR8;
      // Integers are widened to double here, so [1, 2.5] yields 1.0 and 2.5.
      v.real_value = e.kind == JsonNode::Kind::kReal ? e.real
                     : e.kind == JsonNode::Kind::kSigned
                         ? static_cast<double>(e.signed_value)
                         : static_cast<double>(e.unsigned_value);
    } else if (element_type == cim::kSint64) {
      v.type = VariantType::kI8;
      // Unsigned values reaching here are at most the int64 maximum, because larger ones forced
      // real64 above.
      v.signed_value = e.kind == JsonNode::Kind::kSigned
                           ? e.signed_value
                           : static_cast<std::int64_t>(e.unsigned_value);
    } else {
      v.type = VariantType::kUi8;
      v.unsigned_value = e.unsigned_value;
    }
    out.variant.elements.push_back(std::move(v));
  }
  return out;
}

}  // namespace

TypedValue plain_json_value(const JsonNode& node) {
  TypedValue out;
  switch (node.kind) {
    case JsonNode::Kind::kNull:
      // A bare null is typed as a string property holding a null variant.
      out.cim_type = cim::kString;
      out.variant = variant_of(VariantType::kNull);
      break;
    case JsonNode::Kind::kText:
      out.cim_type = cim::kString;
      out.variant = variant_of(VariantType::kBstr);
      out.variant.text = node.text;
      break;
    case JsonNode::Kind::kUnsigned:
      out.cim_type = cim::kUint64;
      out.variant = variant_of(VariantType::kUi8);
      out.variant.unsigned_value = node.unsigned_value;
      break;
    case JsonNode::Kind::kSigned:
      out.cim_type = cim::kSint64;
      out.variant = variant_of(VariantType::kI8);
      out.variant.signed_value = node.signed_value;
      break;
    case JsonNode::Kind::kReal:
      out.cim_type = cim::kReal64;
      out.variant = variant_of(VariantType::kR8);
      out.variant.real_value = node.real;
      break;
    case JsonNode::Kind::kBoolean:
      out.cim_type = cim::kBoolean;
      out.variant = variant_of(VariantType::kBool);
      out.variant.bool_bits = node.boolean ? 0xFFFF : 0;
      break;
    case JsonNode::Kind::kArray:
      return plain_array(node);
    // An object without cimtype keeps none of its members.
    case JsonNode::Kind::kObject:
      out.cim_type = cim::kObject;
      out.variant = variant_of(VariantType::kUnknown);
      break;
  }
  return out;
}

bool is_typed_form(const JsonNode& node) {
  return node.kind == JsonNode::Kind::kObject &&
         node.member("cimtype") != nullptr;
}

}  // namespace quilmor::sim
