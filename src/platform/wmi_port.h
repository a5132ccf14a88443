// WMI port: rows of properties as COM delivers them (the property's CIM
// type and the raw variant). Converting them into values is portable code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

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

// The variant kinds COM can hand over.
enum class VariantType {
  kEmpty,
  kNull,
  kBstr,
  kI1,
  kI2,
  kI4,
  kI8,
  kUi1,
  kUi2,
  kUi4,
  kUi8,
  kR4,
  kR8,
  kBool,
  kArray,
  kUnknown,
  kDispatch,
  kCy,
  kError,
  kVariant,
};

struct RawVariant {
  VariantType type = VariantType::kEmpty;
  std::int64_t signed_value = 0;     // kI1..kI8, kCy, kError
  std::uint64_t unsigned_value = 0;  // kUi1..kUi8
  double real_value = 0;             // kR4 (already widened), kR8
  std::uint16_t bool_bits = 0;       // kBool: the raw VARIANT_BOOL pattern
  std::string text;                  // kBstr, UTF-8
  std::vector<RawVariant> elements;  // kArray
};

struct RawProperty {
  std::string name;
  std::uint32_t cim_type = 0;
  RawVariant value;
};

using RawRow = std::vector<RawProperty>;

// A connection to one namespace; released when dropped.
class WmiService {
 public:
  virtual ~WmiService() = default;
  // All rows of a WQL query, or the failure of the call or of fetching. A
  // row that does not come within the row limit of wait_limits fails the
  // query.
  virtual Result<std::vector<RawRow>> exec_query(std::string_view wql) = 0;
};

class Wmi {
 public:
  virtual ~Wmi() = default;
  // Initialises COM for the thread when needed and connects; absent on any
  // failure.
  virtual std::unique_ptr<WmiService> connect(
      std::string_view wmi_namespace) = 0;
};

}  // namespace quilmor
