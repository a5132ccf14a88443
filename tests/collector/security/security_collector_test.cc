/*
 * Checks collect_security against a MachineFixture that is filled with WMI rows and registry
 * values before each collect call. Each helper writes one source: Security Center antivirus rows,
 * the standard firewall profile, the UAC policy key or the user's desktop key. Table-driven tests
 * call fresh_machine before each case, so values from one case never reach the next. The expected
 * values show that a missing or oddly typed source gives a protective default rather than a
 * failure.
 */
#include "collector/security/security.h"

#include <gtest/gtest.h>

#include "support/machine_fixture.h"

namespace quilmor {
namespace {

// Posture values over a small machine; with no bin/ tools the BitLocker
// half reads nothing and stays quiet.
class SecurityPostureTest : public ::testing::Test {
 protected:
  // Rows go under ROOT/SecurityCenter2; rows placed in any other namespace would leave the
  // antivirus defaults in place.
  void antivirus(const std::string& rows_json) {
    machine_->wmi("AntiVirusProduct", nlohmann::json::parse(rows_json),
                  "ROOT/SecurityCenter2");
  }
  void firewall(const std::string& values) {
    machine_->registry(
        "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\"
        "SharedAccess\\Parameters\\FirewallPolicy\\StandardProfile",
        values);
  }
  void uac(const std::string& values) {
    machine_->registry(
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion"
        "\\Policies\\System",
        values);
  }
  void screen_saver(const std::string& values) {
    machine_->registry("HKEY_CURRENT_USER\\Control Panel\\Desktop", values);
  }
  // Reads through the fixture's platform view, so every value set with the helpers above must be
  // in place before this call.
  SecurityInfo collect() { return collect_security(machine_->platform()); }
  void fresh_machine() {
    // Replaces the whole fixture, because reusing one would keep the registry values and WMI rows
    // of the previous case.
    machine_ = std::make_unique<testing::MachineFixture>();
  }

  std::unique_ptr<testing::MachineFixture> machine_ =
      std::make_unique<testing::MachineFixture>();
};

TEST_F(SecurityPostureTest, UnreadableSourcesReportProtection) {
  // No Security Center namespace at all, no registry values.
  const SecurityInfo s = collect();
  // With nothing readable, antivirus, signatures, firewall and UAC all report on and the lock
  // timeout is 15 minutes, while BitLocker reports off with method Ninguno.
  EXPECT_EQ(s.antivirus_name, "Microsoft Defender Antivirus");
  EXPECT_TRUE(s.antivirus_enabled);
  EXPECT_TRUE(s.signatures_up_to_date);
  EXPECT_TRUE(s.firewall_enabled);
  EXPECT_TRUE(s.uac_enabled);
  EXPECT_EQ(s.screen_lock_timeout_minutes, 15u);
  EXPECT_FALSE(s.bitlocker_enabled);
  EXPECT_EQ(s.bitlocker_method, "Ninguno");
}

TEST_F(SecurityPostureTest, FirstProductRowAndTheTwoStateBits) {
  struct Case {
    const char* rows;
    const char* name;
    bool enabled;
    bool current;
  };
  // In these cases enabled follows the 0x1000 bit and current is false whenever 0x10 is set:
  // 0x61100 has 0x1000 and lacks 0x10, giving true and true; 0x60100 lacks 0x1000; 0x61010 has
  // both; 16 is 0x10 alone.
  const Case cases[] = {
      {R"([{"displayName": "Windows Defender", "productState": 397568}])",
       "Windows Defender", true, true},  // 0x61100
      {R"([{"displayName": "A", "productState": 266240}])", "A", true,
       true},  // 0x41000
      {R"([{"displayName": "B", "productState": 393472}])", "B", false,
       true},  // 0x60100
      {R"([{"displayName": "C", "productState": 397328}])", "C", true,
       false},  // 0x61010
      {R"([{"displayName": "D", "productState": 16}])", "D", false, false},
      // The first row decides, whatever the later ones say.
      {R"([{"displayName": "ESET Security", "productState": 266256},
           {"displayName": "Windows Defender", "productState": 397568}])",
       "ESET Security", true, false},
      // Name and state are read independently.
      {R"([{"displayName": "E"}])", "E", true, true},
      {R"([{"displayName": "F", "productState": -4096}])", "F", true, true},
      {R"([{"displayName": "G", "productState": 4096.0}])", "G", true, true},
      {R"([{"displayName": "H", "productState": "4096"}])", "H", true, true},
      {R"([{"displayName": 7, "productState": 393472}])",
       "Microsoft Defender Antivirus", false, true},
      {R"([{"displayName": "  Trend Micro  ", "productState": 266240}])",
       "  Trend Micro  ", true, true},
      {R"([{"displayName": "", "productState": 266240}])", "", true, true},
      {"[]", "Microsoft Defender Antivirus", true, true},
  };
  // A missing, double or text state gives true and true, and a non-text name falls back to the
  // default name while the state is still read; an empty row list keeps every default.
  for (const Case& c : cases) {
    fresh_machine();
    antivirus(c.rows);
    const SecurityInfo s = collect();
    EXPECT_EQ(s.antivirus_name, c.name) << c.rows;
    EXPECT_EQ(s.antivirus_enabled, c.enabled) << c.rows;
    EXPECT_EQ(s.signatures_up_to_date, c.current) << c.rows;
  }
}

TEST_F(SecurityPostureTest, MissingClassKeepsTheDefaults) {
  // An empty FirewallProduct class exists in the namespace, but AntiVirusProduct is still absent,
  // so the antivirus fields stay at their defaults.
  machine_->wmi("FirewallProduct", nlohmann::json::array(),
                "ROOT/SecurityCenter2");
  const SecurityInfo s = collect();
  EXPECT_EQ(s.antivirus_name, "Microsoft Defender Antivirus");
  EXPECT_TRUE(s.antivirus_enabled);
}

TEST_F(SecurityPostureTest, FirewallAndUacOnlyForTheNumberOne) {
  // A DWORD decides both settings: 1 is on, and any other number, such as 0 or 2, is off. Values
  // of other kinds are not read as numbers and leave the default of on.
  const std::pair<const char*, bool> cases[] = {
      {"dword:00000001", true},  {"dword:00000000", false},
      {"dword:00000002", false}, {"\"1\"", true},  // a text is no number
      {"hex:01,00", true},  // two bytes are no double word
  };
  for (const auto& [data, on] : cases) {
    fresh_machine();
    firewall(std::string("\"EnableFirewall\"=") + data);
    uac(std::string("\"EnableLUA\"=") + data);
    const SecurityInfo s = collect();
    EXPECT_EQ(s.firewall_enabled, on) << data;
    EXPECT_EQ(s.uac_enabled, on) << data;
  }
}

TEST_F(SecurityPostureTest, OtherFirewallProfilesAreNotRead) {
  // Only StandardProfile is consulted, so turning off PublicProfile still leaves the firewall
  // reported as on.
  machine_->registry(
      "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\"
      "SharedAccess\\Parameters\\FirewallPolicy\\PublicProfile",
      "\"EnableFirewall\"=dword:00000000");
  EXPECT_TRUE(collect().firewall_enabled);
}

TEST_F(SecurityPostureTest, ScreenSaverTimeoutRules) {
  // The value is whole seconds in text, divided to minutes with the remainder dropped: "600" is 10
  // and "59" is 0. One leading plus is accepted. Spaces, a second sign, a minus, non-ASCII digits,
  // empty text or anything past 4294967295 gives the default 15. 4294967295 itself is 71582788
  // minutes. A DWORD is not read, while REG_EXPAND_SZ text parses like a plain string.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"\"600\"", 10},
      {"\"59\"", 0},
      {"\"0\"", 0},
      {"\"+600\"", 10},
      {"\" 600\"", 15},
      {"\"600 \"", 15},
      {"\"abc\"", 15},
      {"\"++600\"", 15},
      {"\"-60\"", 15},
      {"\"\"", 15},
      {"\"4294967295\"", 71582788},
      {"\"4294967296\"", 15},
      {"\"٦٠٠\"", 15},
      {"dword:00000258", 15},
      {"hex(2):36,00,30,00,30,00,00,00", 10},  // REG_EXPAND_SZ is a string
  };
  for (const auto& [data, minutes] : cases) {
    fresh_machine();
    screen_saver(std::string("\"ScreenSaveTimeOut\"=") + data);
    EXPECT_EQ(collect().screen_lock_timeout_minutes, minutes) << data;
  }
}

}  // namespace
}  // namespace quilmor
