// WMI port: rows of properties as COM delivers them (the property's CIM
// type and the raw variant). Converting them into values is portable code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/wmi_types.h"

namespace quilmor {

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

// A variant of the type with nothing else set.
inline RawVariant variant_of(VariantType type) {
  RawVariant variant;
  variant.type = type;
  return variant;
}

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
  // row that does not come within the WMI row limit the backend was made
  // with (WaitLimitSource) fails the query.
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
