// The CIM types of WMI properties: the numbers IWbemClassObject::Get
// reports, the names WMI gives them, and the width and sign of the integer
// types.
#pragma once

#include <cstdint>
#include <string_view>

namespace quilmor {

// CIM type numbers as IWbemClassObject::Get reports them.
namespace cim {
inline constexpr std::uint32_t kSint16 = 2;
inline constexpr std::uint32_t kSint32 = 3;
inline constexpr std::uint32_t kReal32 = 4;
inline constexpr std::uint32_t kReal64 = 5;
inline constexpr std::uint32_t kString = 8;
inline constexpr std::uint32_t kBoolean = 11;
inline constexpr std::uint32_t kObject = 13;
inline constexpr std::uint32_t kSint8 = 16;
inline constexpr std::uint32_t kUint8 = 17;
inline constexpr std::uint32_t kUint16 = 18;
inline constexpr std::uint32_t kUint32 = 19;
inline constexpr std::uint32_t kSint64 = 20;
inline constexpr std::uint32_t kUint64 = 21;
inline constexpr std::uint32_t kDatetime = 101;
inline constexpr std::uint32_t kReference = 102;
inline constexpr std::uint32_t kChar16 = 103;
inline constexpr std::uint32_t kArrayFlag = 0x2000;
}  // namespace cim

struct CimType {
  std::uint32_t number = 0;
  const char* name = "";      // as WMI spells it: "uint16", "datetime"
  unsigned integer_bits = 0;  // 8 .. 64 for sint8 .. uint64, else 0
  bool is_signed = false;     // of an integer type
};

// The type of a number (without the array flag), or null for a number that
// is not one of the types above.
const CimType* find_cim_type(std::uint32_t number);

// The type of a name ("uint16"), without regard to ASCII letter case, or
// null for an unknown name.
const CimType* find_cim_type_named(std::string_view name);

// The integer type of a number (sint8 .. uint64), or null for any other.
inline const CimType* find_cim_integer_type(std::uint32_t number) {
  const CimType* type = find_cim_type(number);
  return type != nullptr && type->integer_bits != 0 ? type : nullptr;
}

}  // namespace quilmor
