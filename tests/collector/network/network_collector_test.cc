/*
 * Checks collect_network over the WMI class Win32_NetworkAdapterConfiguration. Only rows with
 * IPEnabled true become adapters, in row order. Texts are trimmed, fallback values fill missing
 * fields, and IPAddress is read from the several shapes WMI can deliver.
 */
#include "collector/network/network.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/collector_fixture.h"

namespace quilmor {
namespace {

using NetworkCollectorTest = testing::CollectorTest<collect_network>;

TEST_F(NetworkCollectorTest, OnlyIpEnabledAdaptersWithTheirFields) {
  // The first row (IPEnabled false) and the last (no IPEnabled) are dropped, leaving two adapters.
  wmi_class("Win32_NetworkAdapterConfiguration", R"json([
    {"Description": "WAN Miniport (IP)", "IPEnabled": false,
     "IPAddress": ["10.9.9.9"]},
    {"Description": " Ethernet Controlador I219-V ", "IPEnabled": true,
     "MACAddress": " 3C:7C:3F:1A:2B:4D ",
     "IPAddress": ["192.168.10.47", "fe80::1c2d:3e4f:5a6b:7c8d"],
     "DHCPEnabled": false},
    {"IPEnabled": true, "MACAddress": null, "IPAddress": null},
    {"Description": "Wi-Fi"}])json");
  const std::vector<NetworkAdapter> adapters = collect();
  ASSERT_EQ(adapters.size(), 2u);
  const NetworkAdapter& wired = adapters[0];
  EXPECT_EQ(wired.description, "Ethernet Controlador I219-V");
  EXPECT_EQ(wired.mac_address, "3C:7C:3F:1A:2B:4D");
  EXPECT_EQ(
      wired.ip_addresses,
      (std::vector<std::string>{"192.168.10.47", "fe80::1c2d:3e4f:5a6b:7c8d"}));
  // No field in the row gives a speed, yet both adapters report 1000 Mbps.
  EXPECT_EQ(wired.speed_mbps, 1000u);
  EXPECT_FALSE(wired.dhcp_enabled);
  const NetworkAdapter& bare = adapters[1];
  // A row with nothing but IPEnabled gets the name "Network Adapter", a MAC of all zeros and no
  // addresses.
  EXPECT_EQ(bare.description, "Network Adapter");
  EXPECT_EQ(bare.mac_address, "00:00:00:00:00:00");
  EXPECT_TRUE(bare.ip_addresses.empty());
  EXPECT_EQ(bare.speed_mbps, 1000u);
  EXPECT_TRUE(bare.dhcp_enabled);  // absent counts as DHCP
}

// IPAddress forms. A typed array keeps only its bstr elements. A plain array skips nulls. A lone
// string becomes a one-item list. An empty array or a number gives no address.
TEST_F(NetworkCollectorTest, AddressForms) {
  struct Case {
    const char* ip_address;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // Elements of other kinds are passed over; texts stay untrimmed.
      {R"({"cimtype": "string", "variant": "array", "value": [
          {"variant": "bstr", "value": "10.0.0.5"}, {"variant": "i4", "value": 7},
          {"variant": "null"}, {"variant": "bstr", "value": " fe80::1 "}]})",
       {"10.0.0.5", " fe80::1 "}},
      {R"(["10.0.0.5", null, "fe80::1"])", {"10.0.0.5", "fe80::1"}},
      {R"("192.168.1.20")", {"192.168.1.20"}},
      {R"([])", {}},
      {R"(42)", {}},
  };
  for (const Case& c : cases) {
    wmi_class("Win32_NetworkAdapterConfiguration",
              std::string(R"([{"IPEnabled": true, "IPAddress": )") +
                  c.ip_address + R"(, "DHCPEnabled": "no"}])");
    const std::vector<NetworkAdapter> adapters = collect();
    ASSERT_EQ(adapters.size(), 1u) << c.ip_address;
    EXPECT_EQ(adapters[0].ip_addresses, c.expected) << c.ip_address;
    EXPECT_TRUE(adapters[0].dhcp_enabled) << "a text is not a boolean";
  }
}

// collect(false) skips WMI, and collect(true) finds no class data; both give an empty list.
TEST_F(NetworkCollectorTest, NoWmiOrNoClassGivesNoAdapters) {
  EXPECT_TRUE(collect(false).empty());
  EXPECT_TRUE(collect(true).empty());
}

}  // namespace
}  // namespace quilmor
