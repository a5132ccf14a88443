/*
 * Simulates WMI from JSON files under <profile>/wmi. load_sim_wmi walks that tree once: each
 * folder is a namespace keyed by its upper-cased backslash path, each .json file is a class keyed
 * by its upper-cased stem, and each .stall file marks a class whose queries time out. Class files
 * become rows of properties, each a CIM type plus a variant, either inferred from plain JSON or
 * spelled out in a typed object. SimWmi::connect normalizes a namespace path to its key and
 * returns a SimWmiService that shares the namespace's read-only class map. exec_query parses the
 * WQL, finds the class, filters the instances and keeps the selected properties.
 */
#include "platform/sim/sim_wmi.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sim/json_line_tree.h"
#include "platform/sim/posix_ports.h"
#include "platform/sim/wql.h"
#include "platform/wait_limits.h"
#include "common/unicode.h"

namespace quilmor::sim {
namespace {

// Namespaces are a few levels deep; far more means a folder loop.
constexpr int kMaxFolderDepth = 32;

// Only ASCII letters change. All namespace and class keys are built with this function, so lookups
// ignore case for ASCII letters only.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// ---- Property values --------------------------------------------------------

struct TypedValue {
  // The CIM type reported for the property. For arrays the array flag is or-ed in.
  std::uint32_t cim_type = cim::kString;
  RawVariant variant;
};

// Other fields keep their defaults, so each caller sets only the payload its type uses.
RawVariant variant_of(VariantType type) {
  RawVariant v;
  v.type = type;
  return v;
}

const char* kind_name(JsonNode::Kind kind) {
  switch (kind) {
    case JsonNode::Kind::kNull:
      return "null";
    case JsonNode::Kind::kBoolean:
      return "a boolean";
    case JsonNode::Kind::kSigned:
    case JsonNode::Kind::kUnsigned:
      return "an integer";
    case JsonNode::Kind::kReal:
      return "a number";
    case JsonNode::Kind::kText:
      return "a text";
    case JsonNode::Kind::kArray:
      return "an array";
    case JsonNode::Kind::kObject:
      return "an object";
  }
  return "a value";
}

// Only an object with a "cimtype" member is a typed form; any other object is read as a plain
// value.
bool is_typed_form(const JsonNode& node) {
  return node.kind == JsonNode::Kind::kObject &&
         node.member("cimtype") != nullptr;
}

// A plain array: the element type is the one kind its elements share.
TypedValue plain_array(const JsonNode& array) {
  // Nulls never decide the type. For example, [1, 2] is uint64[], [1, -2] is sint64[], [1.5, 2] is
  // real64[] and [true] is boolean[]; [1, "a"] or [[1]] is object[], while [] and [null] are
  // string[].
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
  // Mixing a negative with a value above the int64 range, as in [-1, 18446744073709551615], fits
  // no integer type, so the array becomes real64[].
  if (any_negative) {
    for (const JsonNode& e : array.elements) {
      if (e.kind == JsonNode::Kind::kUnsigned &&
          e.unsigned_value > static_cast<std::uint64_t>(
                                 std::numeric_limits<std::int64_t>::max())) {
        any_real = true;
      }
    }
  }
  // Text, booleans and numbers count as separate kinds. More than one kind makes the array
  // object[].
  const int kinds =
      int{any_text} + int{any_bool} + int{any_number} + int{any_other};

  TypedValue out;
  out.variant = variant_of(VariantType::kArray);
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
  // Each non-null element is converted to the chosen type. In object[] arrays an element keeps
  // only the unknown variant type, with no payload.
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
      // True sets all sixteen bits, as VARIANT_BOOL does; false is zero.
      v.bool_bits = e.boolean ? 0xFFFF : 0;
    } else if (element_type == cim::kReal64) {
      v.type = VariantType::kR8;
      // Under real64, integers are widened to double, so large ones may lose precision.
      v.real_value = e.kind == JsonNode::Kind::kReal ? e.real
                     : e.kind == JsonNode::Kind::kSigned
                         ? static_cast<double>(e.signed_value)
                         : static_cast<double>(e.unsigned_value);
    } else if (element_type == cim::kSint64) {
      v.type = VariantType::kI8;
      // Under sint64, an unsigned element is at most the int64 maximum, since a larger one would
      // have made the array real64. The cast therefore keeps its value.
      v.signed_value = e.kind == JsonNode::Kind::kSigned
                           ? e.signed_value
                           : static_cast<std::int64_t>(e.unsigned_value);
    } else {
      v.type = VariantType::kUi8;
      // Reached only when every non-null element is unsigned.
      v.unsigned_value = e.unsigned_value;
    }
    out.variant.elements.push_back(std::move(v));
  }
  return out;
}

// Default typing of a plain JSON value: integers become uint64 or sint64 by their JSON kind and
// fractional numbers become real64. Null becomes a null string, and an object becomes an object
// property whose members are not read.
TypedValue plain_value(const JsonNode& node) {
  TypedValue out;
  switch (node.kind) {
    case JsonNode::Kind::kNull:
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
    case JsonNode::Kind::kObject:
      out.cim_type = cim::kObject;
      out.variant = variant_of(VariantType::kUnknown);
      break;
  }
  return out;
}

// Matches CIM type names ignoring case, with an optional "[]" suffix that sets the array flag:
// "uint32[]" gives kUint32 with the flag. A bare "[]" is not stripped and matches nothing.
std::optional<std::uint32_t> cim_type_named(std::string_view name) {
  static const std::pair<std::string_view, std::uint32_t> kTypes[] = {
      {"SINT8", cim::kSint8},       {"UINT8", cim::kUint8},
      {"SINT16", cim::kSint16},     {"UINT16", cim::kUint16},
      {"SINT32", cim::kSint32},     {"UINT32", cim::kUint32},
      {"SINT64", cim::kSint64},     {"UINT64", cim::kUint64},
      {"REAL32", cim::kReal32},     {"REAL64", cim::kReal64},
      {"STRING", cim::kString},     {"BOOLEAN", cim::kBoolean},
      {"DATETIME", cim::kDatetime}, {"REFERENCE", cim::kReference},
      {"CHAR16", cim::kChar16},     {"OBJECT", cim::kObject}};
  std::uint32_t flags = 0;
  if (name.size() > 2 && name.substr(name.size() - 2) == "[]") {
    flags = cim::kArrayFlag;
    name.remove_suffix(2);
  }
  const std::string upper = ascii_upper(name);
  for (const auto& [type_name, number] : kTypes) {
    if (upper == type_name) return number | flags;
  }
  return std::nullopt;
}

// Variant names match exactly, so only the lower-case spellings are accepted.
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
    // cy and error carry a 64-bit signed payload here.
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
  std::string variant;
  // Points into the parsed JSON tree, which must outlive the form. Null when the member is absent.
  const JsonNode* value = nullptr;
  const JsonNode* bool_bits = nullptr;
  const JsonNode* element_variant = nullptr;
  // Line number used in error messages.
  std::size_t line = 0;
};

Result<RawVariant> make_variant(const VariantForm& form, int depth);

// A failure inside the value of one property; the caller adds file and line.
Error value_error(std::size_t line, const std::string& detail) {
  return Error{ErrorKind::kInvalid,
               "line " + std::to_string(line) + ": " + detail};
}

// Range for a signed variant of the given width: for i1 (8 bits) max is 127 and min is -128. A
// signed JSON number passes if it is at least min, and an unsigned one if it is at most max, so
// 200 fails for i1 while 100 passes.
Result<std::int64_t> signed_payload(const VariantForm& form, unsigned bits) {
  const JsonNode* v = form.value;
  const std::int64_t max = bits >= 64 ? std::numeric_limits<std::int64_t>::max()
                                      : (std::int64_t{1} << (bits - 1)) - 1;
  const std::int64_t min = -max - 1;
  if (v != nullptr && v->kind == JsonNode::Kind::kSigned &&
      v->signed_value >= min) {
    return v->signed_value;
  }
  if (v != nullptr && v->kind == JsonNode::Kind::kUnsigned &&
      v->unsigned_value <= static_cast<std::uint64_t>(max)) {
    return static_cast<std::int64_t>(v->unsigned_value);
  }
  return value_error(form.line,
                     "variant " + form.variant + " needs an integer from " +
                         std::to_string(min) + " to " + std::to_string(max));
}

// Only a non-negative JSON integer up to 2^bits - 1 passes: ui1 takes 0 to 255, and any negative
// number fails.
Result<std::uint64_t> unsigned_payload(const VariantForm& form, unsigned bits) {
  const JsonNode* v = form.value;
  const std::uint64_t max = bits >= 64
                                ? std::numeric_limits<std::uint64_t>::max()
                                : (std::uint64_t{1} << bits) - 1;
  if (v != nullptr && v->kind == JsonNode::Kind::kUnsigned &&
      v->unsigned_value <= max) {
    return v->unsigned_value;
  }
  return value_error(form.line, "variant " + form.variant +
                                    " needs an integer from 0 to " +
                                    std::to_string(max));
}

// Accepts any JSON number, plus the texts "NaN", "Infinity" and "-Infinity" for values JSON cannot
// write.
Result<double> real_payload(const VariantForm& form, bool single) {
  const JsonNode* v = form.value;
  double value = 0;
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
    return value_error(form.line,
                       "variant " + form.variant +
                           " needs a number, \"NaN\", \"Infinity\" or "
                           "\"-Infinity\"");
  }
  // For r4, finite values are range-checked and rounded to float precision but kept as double: 0.1
  // becomes about 0.10000000149, and 1e39 is refused. NaN and the infinities pass through
  // unchanged.
  if (!single || !std::isfinite(value)) return value;
  if (std::fabs(value) > FLT_MAX) {
    return value_error(form.line, "value does not fit variant r4");
  }
  return static_cast<double>(static_cast<float>(value));
}

Result<RawVariant> array_payload(const VariantForm& form, int depth) {
  if (form.value == nullptr || form.value->kind != JsonNode::Kind::kArray) {
    return value_error(form.line, "variant array needs an array value");
  }
  // depth counts array levels from 0 at the property's own value, so at most nine levels of nested
  // arrays are accepted.
  if (depth > 8) return value_error(form.line, "arrays nested too deeply");
  // Only the kind is checked here. An unknown name is reported when the first plain element uses
  // it, so an empty array never reports it.
  if (form.element_variant != nullptr &&
      form.element_variant->kind != JsonNode::Kind::kText) {
    return value_error(form.line, "\"element_variant\" must be a variant name");
  }
  RawVariant out = variant_of(VariantType::kArray);
  for (const JsonNode& element : form.value->elements) {
    VariantForm element_form;
    element_form.line = element.line;
    // An element object names its own variant and does not use the outer element_variant. A plain
    // element takes the outer element_variant as its variant and itself as the value.
    if (element.kind == JsonNode::Kind::kObject) {
      static constexpr std::string_view kAllowed[] = {
          "variant", "value", "bool_bits", "element_variant"};
      for (const JsonMember& m : element.members) {
        if (std::find(std::begin(kAllowed), std::end(kAllowed), m.name) ==
            std::end(kAllowed)) {
          return value_error(
              m.line, "unknown member \"" + m.name + "\" in an array element");
        }
      }
      const JsonNode* variant = element.member("variant");
      if (variant == nullptr || variant->kind != JsonNode::Kind::kText) {
        return value_error(element.line,
                           "an array element object needs \"variant\"");
      }
      element_form.variant = variant->text;
      element_form.value = element.member("value");
      element_form.bool_bits = element.member("bool_bits");
      element_form.element_variant = element.member("element_variant");
    } else {
      if (form.element_variant == nullptr) {
        return value_error(form.line,
                           "variant array needs \"element_variant\" "
                           "for its plain elements");
      }
      element_form.variant = form.element_variant->text;
      element_form.value = &element;
    }
    // Each element is built by make_variant one level deeper, so nested arrays recurse through it.
    auto v = make_variant(element_form, depth + 1);
    if (!v) return v.error();
    out.elements.push_back(std::move(v).value());
  }
  return out;
}

// Members that belong to a different variant are refused before the payload is looked at.
Result<RawVariant> make_variant(const VariantForm& form, int depth) {
  const std::optional<VariantType> type = variant_named(form.variant);
  if (!type) {
    return value_error(form.line, "unknown variant \"" + form.variant + "\"");
  }
  if (form.bool_bits != nullptr && *type != VariantType::kBool) {
    return value_error(form.line, "\"bool_bits\" belongs to variant bool");
  }
  if (form.element_variant != nullptr && *type != VariantType::kArray) {
    return value_error(form.line,
                       "\"element_variant\" belongs to variant array");
  }
  RawVariant out = variant_of(*type);
  switch (*type) {
    case VariantType::kEmpty:
    case VariantType::kNull:
    case VariantType::kUnknown:
    case VariantType::kDispatch:
    case VariantType::kVariant:
      // These types take no payload; an absent value and an explicit null are both accepted.
      if (form.value != nullptr && form.value->kind != JsonNode::Kind::kNull) {
        return value_error(form.line,
                           "variant " + form.variant + " carries no value");
      }
      return out;
    case VariantType::kBstr:
      if (form.value == nullptr || form.value->kind != JsonNode::Kind::kText) {
        return value_error(form.line, "variant bstr needs a text value");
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
      // Exactly one of "value" and "bool_bits" must be present; having both or neither is an
      // error.
      if ((form.value == nullptr) == (form.bool_bits == nullptr)) {
        return value_error(form.line,
                           "variant bool needs either \"value\" "
                           "(true or false) or \"bool_bits\"");
      }
      // bool_bits gives the raw sixteen bits, so values other than 0 and 0xFFFF, such as 1, can be
      // written.
      if (form.bool_bits != nullptr) {
        if (form.bool_bits->kind != JsonNode::Kind::kUnsigned ||
            form.bool_bits->unsigned_value > 0xFFFF) {
          return value_error(
              form.line, "\"bool_bits\" must be an integer from 0 to 65535");
        }
        out.bool_bits =
            static_cast<std::uint16_t>(form.bool_bits->unsigned_value);
        return out;
      }
      if (form.value->kind != JsonNode::Kind::kBoolean) {
        return value_error(form.line, "variant bool needs true or false");
      }
      out.bool_bits = form.value->boolean ? 0xFFFF : 0;
      return out;
    case VariantType::kArray:
      return array_payload(form, depth);
  }
  // Reached only for a variant type the switch does not list.
  return value_error(form.line, "unknown variant \"" + form.variant + "\"");
}

Result<TypedValue> typed_value(const JsonNode& object, std::size_t line) {
  // Unknown members are refused first. Then cimtype and variant are resolved, and the payload is
  // built by make_variant at depth 0.
  static constexpr std::string_view kAllowed[] = {
      "cimtype", "variant", "value", "bool_bits", "element_variant"};
  for (const JsonMember& m : object.members) {
    if (std::find(std::begin(kAllowed), std::end(kAllowed), m.name) ==
        std::end(kAllowed)) {
      return value_error(m.line,
                         "unknown member \"" + m.name + "\" in a typed value");
    }
  }
  const JsonNode* cimtype = object.member("cimtype");
  // Never null here, because callers reach this function only after is_typed_form has found
  // "cimtype".
  if (cimtype->kind != JsonNode::Kind::kText) {
    return value_error(line, "\"cimtype\" must be a CIM type name");
  }
  const std::optional<std::uint32_t> cim_type = cim_type_named(cimtype->text);
  if (!cim_type) {
    return value_error(line, "unknown CIM type \"" + cimtype->text + "\"");
  }
  const JsonNode* variant = object.member("variant");
  if (variant == nullptr || variant->kind != JsonNode::Kind::kText) {
    return value_error(line, "a typed value needs \"variant\"");
  }
  VariantForm form;
  form.variant = variant->text;
  form.value = object.member("value");
  form.bool_bits = object.member("bool_bits");
  form.element_variant = object.member("element_variant");
  form.line = line;
  // The CIM type is not checked against the variant; each is taken as the file gives it.
  auto raw = make_variant(form, 0);
  if (!raw) return raw.error();
  return TypedValue{*cim_type, std::move(raw).value()};
}

// ---- Class files ------------------------------------------------------------

bool only_blanks(const std::string& text) {
  // An empty or whitespace-only file is a class with no instances.
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
  });
}

// Turns one instance object into a row, keeping its properties in file order.
Result<RawRow> read_instance(const JsonNode& object) {
  RawRow instance;
  for (const JsonMember& member : object.members) {
    // Names are compared ignoring ASCII case, so "Name" and "NAME" in one instance is an error.
    for (const RawProperty& earlier : instance) {
      if (equal_ignoring_ascii_case(earlier.name, member.name)) {
        return value_error(member.line,
                           "property \"" + member.name + "\" appears twice");
      }
    }
    TypedValue value;
    if (is_typed_form(*member.value)) {
      auto typed = typed_value(*member.value, member.line);
      if (!typed) return typed.error();
      value = std::move(typed).value();
    } else {
      value = plain_value(*member.value);
    }
    instance.push_back(
        RawProperty{member.name, value.cim_type, std::move(value.variant)});
  }
  return instance;
}

// The file holds either one instance object or an array of them. Errors come back as "line N: ..."
// and the caller adds the file path.
Result<std::vector<RawRow>> read_class_file(const std::string& bytes) {
  std::string text;
  if (auto bad = decode_file(bytes, text)) {
    return value_error(bad->line, bad->detail);
  }
  if (only_blanks(text)) return std::vector<RawRow>{};
  JsonNode root;
  if (auto bad = parse_json(text, root)) {
    return value_error(bad->line, bad->detail);
  }
  std::vector<RawRow> instances;
  if (root.kind == JsonNode::Kind::kObject) {
    auto instance = read_instance(root);
    if (!instance) return instance.error();
    instances.push_back(std::move(instance).value());
    return instances;
  }
  if (root.kind != JsonNode::Kind::kArray) {
    return value_error(root.line,
                       std::string("the file holds ") + kind_name(root.kind) +
                           ", not an array of instances or one instance");
  }
  for (const JsonNode& element : root.elements) {
    if (element.kind != JsonNode::Kind::kObject) {
      return value_error(element.line,
                         std::string("an instance must be an object, not ") +
                             kind_name(element.kind));
    }
    auto instance = read_instance(element);
    if (!instance) return instance.error();
    instances.push_back(std::move(instance).value());
  }
  return instances;
}

// ---- The service ------------------------------------------------------------

struct SimClass {
  // Path of the file that defined the class, named in duplicate-definition errors.
  std::string file;
  std::vector<RawRow> instances;
  bool stalls = false;  // marked by a <Class>.stall file
};

// Keyed by the class name in upper case.
using Namespace = std::map<std::string, SimClass>;

// Names left out of a SELECT * result. An explicit select list still returns them when it names
// them.
bool is_wrapper_member(std::string_view name) {
  static constexpr std::string_view kWrapperMembers[] = {
      "PSComputerName",
      "Scope",
      "Path",
      "Options",
      "ClassPath",
      "Properties",
      "SystemProperties",
      "Qualifiers",
      "Site",
      "Container",
      "CimClass",
      "CimInstanceProperties",
      "CimSystemProperties"};
  for (std::string_view member : kWrapperMembers) {
    if (equal_ignoring_ascii_case(member, name)) return true;
  }
  return false;
}

class SimWmiService : public WmiService {
 public:
  explicit SimWmiService(std::shared_ptr<const Namespace> classes)
      : classes_(std::move(classes)) {}

  Result<std::vector<RawRow>> exec_query(std::string_view wql) override {
    auto query = WqlQuery::parse(wql);
    if (!query) return query.error();
    // Class names are matched ignoring ASCII case.
    const auto found = classes_->find(ascii_upper(query->class_name()));
    if (found == classes_->end()) {
      return Error{ErrorKind::kNotFound,
                   "invalid class " + query->class_name()};
    }
    if (found->second.stalls) {
      // A provider that never delivers its first row: the wait for it is
      // all the agent gets, and then the query fails as on Windows.
      PosixEnvironment env;
      // The limit is read through a new PosixEnvironment on each stalled query, and the calling
      // thread blocks for the whole wait.
      std::this_thread::sleep_for(wait_limits(env).wmi_row);
      return Error{ErrorKind::kIo, "WBEM_S_TIMEDOUT waiting for a row of " +
                                       query->class_name()};
    }
    std::vector<RawRow> rows;
    for (const RawRow& instance : found->second.instances) {
      // Every matching instance yields a row, even one the select list leaves with no properties.
      // Properties keep their file order.
      if (!query->matches(instance)) continue;
      RawRow row;
      for (const RawProperty& property : instance) {
        const bool wanted = query->selects_all()
                                ? !is_wrapper_member(property.name)
                                : query->selects(property.name);
        if (wanted) row.push_back(property);
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  std::shared_ptr<const Namespace> classes_;
};

class SimWmi : public Wmi {
 public:
  explicit SimWmi(
      std::map<std::string, std::shared_ptr<const Namespace>> namespaces)
      : namespaces_(std::move(namespaces)) {}

  // Parts split on either kind of slash are upper-cased and joined with backslashes, so
  // "root/cimv2" looks up "ROOT\\CIMV2". An empty path, or one with a leading, trailing or doubled
  // separator, has an empty part and returns null; so does an unknown namespace.
  std::unique_ptr<WmiService> connect(std::string_view wmi_namespace) override {
    std::string key;
    std::size_t start = 0;
    while (start <= wmi_namespace.size()) {
      std::size_t end = wmi_namespace.find_first_of("\\/", start);
      if (end == std::string_view::npos) end = wmi_namespace.size();
      if (end == start) return nullptr;  // empty part
      if (!key.empty()) key.push_back('\\');
      key += ascii_upper(wmi_namespace.substr(start, end - start));
      start = end + 1;
    }
    const auto found = namespaces_.find(key);
    if (found == namespaces_.end()) return nullptr;
    return std::make_unique<SimWmiService>(found->second);
  }

 private:
  std::map<std::string, std::shared_ptr<const Namespace>> namespaces_;
};

namespace fs = std::filesystem;

Error file_error(const fs::path& path, ErrorKind kind,
                 const std::string& detail) {
  return Error{kind, path.string() + ": " + detail};
}

// Reads the whole file. A file that cannot be opened or fails while being read is an I/O error.
Status read_bytes(const fs::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  if (in) content << in.rdbuf();
  if (!in || in.bad())
    return file_error(path, ErrorKind::kIo, "cannot be read");
  bytes = std::move(content).str();
  return {};
}

// Matches ignoring ASCII case, so "a.Json" counts.
bool has_json_extension(const fs::path& path) {
  return ascii_upper(path.extension().string()) == ".JSON";
}

// Loads one namespace folder and, below it, the namespaces it contains.
Status load_folder(const fs::path& folder, const std::string& key, int depth,
                   std::map<std::string, Namespace>& namespaces) {
  // depth is 0 for the wmi folder itself. A folder more than kMaxFolderDepth levels below it fails
  // the whole load.
  if (depth > kMaxFolderDepth) {
    return file_error(folder, ErrorKind::kInvalid,
                      "namespace folders nested too deeply");
  }
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) return file_error(folder, ErrorKind::kIo, ec.message());
  // Entries are handled in path order, so the load, and which file is reported as the earlier
  // definition, does not depend on the order the directory lists them.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path() < b.path(); });

  for (const fs::directory_entry& entry : entries) {
    const fs::path& path = entry.path();
    if (entry.is_directory(ec)) {
      const std::string child_key = (key.empty() ? "" : key + "\\") +
                                    ascii_upper(path.filename().string());
      // Registers the namespace even when it holds no classes, so connect can reach an empty
      // namespace.
      namespaces[child_key];
      if (Status s = load_folder(path, child_key, depth + 1, namespaces); !s)
        return s;
      continue;
    }
    // A .stall file in the wmi folder itself belongs to no namespace and is ignored. A stall
    // marker and a JSON file may name the same class in either order: the class stalls, and the
    // JSON file supplies its instances and its file path.
    if (entry.is_regular_file(ec) && !key.empty() &&
        ascii_upper(path.extension().string()) == ".STALL") {
      SimClass& marked = namespaces[key][ascii_upper(path.stem().string())];
      if (marked.file.empty()) marked.file = path.string();
      marked.stalls = true;
      continue;
    }
    // Other files and entry types are ignored.
    if (!entry.is_regular_file(ec) || !has_json_extension(path)) continue;
    if (key.empty()) {
      return file_error(path, ErrorKind::kInvalid,
                        "a class file belongs in a namespace folder such as "
                        "wmi/ROOT/CIMV2");
    }
    std::string bytes;
    if (Status s = read_bytes(path, bytes); !s) return s;
    auto instances = read_class_file(bytes);
    if (!instances)
      return file_error(path, ErrorKind::kInvalid, instances.error().message);
    const std::string class_key = ascii_upper(path.stem().string());
    Namespace& classes = namespaces[key];
    // Stems differing only in ASCII case name one class, so "a.json" and "A.JSON" in one folder
    // conflict. An entry already marked as stalling is not treated as a definition.
    if (const auto earlier = classes.find(class_key);
        earlier != classes.end() && !earlier->second.stalls) {
      return file_error(
          path, ErrorKind::kInvalid,
          "the class is already defined by " + earlier->second.file);
    }
    SimClass& loaded_class = classes[class_key];
    loaded_class.file = path.string();
    loaded_class.instances = std::move(instances).value();
  }
  return {};
}

}  // namespace

// A missing wmi folder gives a service with no namespaces, so every connect returns null. A path
// that exists but is not a folder, or whose status cannot be read, is an error.
Result<std::unique_ptr<Wmi>> load_sim_wmi(const std::string& profile_root) {
  const fs::path root = fs::path(profile_root) / "wmi";
  std::error_code ec;
  const fs::file_status status = fs::status(root, ec);
  std::map<std::string, std::shared_ptr<const Namespace>> loaded;
  if (status.type() == fs::file_type::not_found) {
    return std::unique_ptr<Wmi>(std::make_unique<SimWmi>(std::move(loaded)));
  }
  if (ec) return file_error(root, ErrorKind::kIo, ec.message());
  if (status.type() != fs::file_type::directory) {
    return file_error(root, ErrorKind::kInvalid, "must be a folder");
  }
  std::map<std::string, Namespace> namespaces;
  if (Status s = load_folder(root, "", 0, namespaces); !s) return s.error();
  // Each namespace's class map becomes shared and read-only. Every service from connect reads the
  // same data, which stays alive while any service holds it.
  for (auto& [key, classes] : namespaces) {
    loaded.emplace(key, std::make_shared<const Namespace>(std::move(classes)));
  }
  return std::unique_ptr<Wmi>(std::make_unique<SimWmi>(std::move(loaded)));
}

}  // namespace quilmor::sim
