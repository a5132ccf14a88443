/*
 * Holds the table of known CIM types and looks a type up by its number or by its name. Each lookup
 * is a linear scan that returns a pointer into the static table, or null when nothing matches.
 */
#include "platform/wmi_types.h"

#include "common/text.h"

namespace quilmor {
namespace {

// Only the eight integer types set a width and sign; the rest keep 0 bits, which
// find_cim_integer_type uses to tell them apart.
constexpr CimType kTypes[] = {
    {cim::kSint8, "sint8", 8, true},    {cim::kUint8, "uint8", 8, false},
    {cim::kSint16, "sint16", 16, true}, {cim::kUint16, "uint16", 16, false},
    {cim::kSint32, "sint32", 32, true}, {cim::kUint32, "uint32", 32, false},
    {cim::kSint64, "sint64", 64, true}, {cim::kUint64, "uint64", 64, false},
    {cim::kReal32, "real32"},           {cim::kReal64, "real64"},
    {cim::kString, "string"},           {cim::kBoolean, "boolean"},
    {cim::kDatetime, "datetime"},       {cim::kReference, "reference"},
    {cim::kChar16, "char16"},           {cim::kObject, "object"},
};

}  // namespace

const CimType* find_cim_type(std::uint32_t number) {
  for (const CimType& type : kTypes) {
    if (type.number == number) return &type;
  }
  return nullptr;
}

const CimType* find_cim_type_named(std::string_view name) {
  for (const CimType& type : kTypes) {
    if (ascii_iequals(type.name, name)) return &type;
  }
  return nullptr;
}

}  // namespace quilmor
