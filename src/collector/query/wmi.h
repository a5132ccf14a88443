// WMI queries with their values converted once, by the CIM type of each
// property, into the seven kinds the collectors read (platform/wmi_value.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/wmi_value.h"

namespace quilmor {

// Property name (exact, case-sensitive) to value.
using WmiRow = std::map<std::string, WmiValue, std::less<>>;

// An open connection to one namespace.
class WmiHandle {
 public:
  explicit WmiHandle(std::unique_ptr<WmiService> service)
      : service_(std::move(service)) {}
  WmiService& service() { return *service_; }

 private:
  std::unique_ptr<WmiService> service_;
};

// Absent when COM or the connection fails.
std::optional<WmiHandle> open_wmi_connection(Platform& platform,
                                             std::string_view wmi_namespace);

// Every row in WMI's order, or failed when the call, a fetch or the
// conversion of any property fails; no rows are kept from a failed query.
Result<std::vector<WmiRow>> wmi_query(WmiHandle& wmi, std::string_view wql);

// The property when it is of the kind asked for; absent otherwise.
std::optional<std::string> wmi_text(const WmiRow& row, std::string_view name);
std::optional<std::uint64_t> wmi_u64(const WmiRow& row, std::string_view name);
std::optional<bool> wmi_bool(const WmiRow& row, std::string_view name);

// Counts, speeds and states are stored as the low 32 bits.
inline std::uint32_t low_32_bits(std::uint64_t value) {
  return static_cast<std::uint32_t>(value & 0xFFFF'FFFFu);
}

}  // namespace quilmor
