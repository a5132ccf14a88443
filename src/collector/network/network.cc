/*
 * Lists the IP-enabled adapter configurations from WMI and turns each row into a NetworkAdapter,
 * with fixed fallbacks for missing fields; no WMI handle or a failed query yields an empty list.
 */
#include "collector/network/network.h"

#include "collector/query/rows.h"

namespace quilmor {
namespace {

// The link speed is not asked of the adapter; every adapter is reported
// at gigabit.
constexpr std::uint32_t kReportedSpeedMbps = 1000;

NetworkAdapter adapter_of(const WmiRow& row) {
  NetworkAdapter adapter;
  adapter.description = text_or(row, "Description", "Network Adapter");
  adapter.mac_address = text_or(row, "MACAddress", "00:00:00:00:00:00");
  adapter.ip_addresses = text_list(row, "IPAddress");
  adapter.speed_mbps = kReportedSpeedMbps;
  // A row that does not give DHCPEnabled as a boolean is reported as DHCP-enabled.
  adapter.dhcp_enabled = wmi_bool(row, "DHCPEnabled").value_or(true);
  return adapter;
}

}  // namespace

std::vector<NetworkAdapter> collect_network(WmiHandle* wmi) {
  std::vector<NetworkAdapter> adapters;
  if (wmi == nullptr) return adapters;
  const auto rows =
      wmi_query(*wmi,
                "SELECT Description, MACAddress, IPAddress, DHCPEnabled FROM "
                "Win32_NetworkAdapterConfiguration WHERE IPEnabled = True");
  // A failed query is not told apart from a machine with no IP-enabled adapters.
  if (!rows) return adapters;
  for (const WmiRow& row : *rows) adapters.push_back(adapter_of(row));
  return adapters;
}

}  // namespace quilmor
