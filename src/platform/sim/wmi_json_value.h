// The value of one property of a class file (sim_wmi.h describes both
// forms): a plain JSON value typed as WMI would type it, or the typed form
// that states how COM delivers the property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/result.h"
#include "platform/sim/json_line_tree.h"
#include "platform/wmi_port.h"

namespace quilmor::sim {

struct TypedValue {
  std::uint32_t cim_type = cim::kString;
  RawVariant variant;
};

// A failure at one line of a class file; the loader adds the file's name.
inline Error line_error(std::size_t line, const std::string& detail) {
  return Error{ErrorKind::kInvalid,
               "line " + std::to_string(line) + ": " + detail};
}

// A plain value as WMI would type it (wmi_plain_value.cc).
TypedValue plain_json_value(const JsonNode& node);

// Whether the value is the typed form: an object with a "cimtype" member.
bool is_typed_form(const JsonNode& node);

// The typed form at `line` (wmi_typed_value.cc); a malformed one is a
// kInvalid line_error.
Result<TypedValue> typed_json_value(const JsonNode& object, std::size_t line);

// The value of the member at `line`, in whichever form it is written.
inline Result<TypedValue> json_property_value(const JsonNode& value,
                                              std::size_t line) {
  if (is_typed_form(value)) return typed_json_value(value, line);
  return plain_json_value(value);
}

}  // namespace quilmor::sim
