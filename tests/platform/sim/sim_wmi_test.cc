/*
 * Tests the simulated WMI that sim::load_sim_wmi builds from a profile folder: the folders below
 * "wmi" act as namespaces, and each JSON class file holds that class's instances. The fixture
 * writes files into a temporary profile and loads it once, on the first query. It then connects to
 * a namespace and runs WQL through wmi_query, so values pass through the agent's own conversion
 * rules. The tests cover namespace names, plain and typed JSON values, PowerShell captures in
 * UTF-16, WHERE and LIKE evaluation, errors for bad queries and bad files, stalling classes and
 * duplicate classes.
 */
#include "platform/sim/sim_wmi.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <sstream>

#include "collector/query/wmi.h"
#include "platform/sim/posix_ports.h"
#include "support/temp_dir.h"
#include "support/test_text.h"

namespace quilmor {
namespace {

using Kind = WmiValue::Kind;

using testing::describe;

// The property as the row holds it, or "missing".
std::string describe(const WmiRow& row, const std::string& name) {
  // An absent property reads as "missing", while a property held as null reads as "null", so a
  // test can tell "not in the row" from "in the row without a value".
  const auto it = row.find(name);
  return it == row.end() ? "missing" : describe(it->second);
}

// UTF-8 text to the bytes Windows PowerShell's redirection writes: a
// byte-order mark, then UTF-16LE, with CR LF line ends.
std::string utf16le_file(std::string_view utf8) {
  // The byte-order mark FF FE marks little-endian UTF-16, and each code unit that follows is
  // written low byte first.
  std::string out = "\xFF\xFE";
  // Only called with values below 0x10000: either a BMP code point or one half of a surrogate
  // pair, so the two bytes hold the whole unit.
  const auto put = [&](std::uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the sequence length: below 0x80 is ASCII, 0xC0 to 0xDF starts two bytes,
    // 0xE0 to 0xEF starts three, and the rest start four. The input is expected to be well-formed
    // UTF-8.
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                                             : 4;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for
    // four. For example, "ñ" is C3 B1: 0xC3 & 0x1F is 3, and the loop below gives (3 << 6) | 0x31
    // = 0xF1.
    std::uint32_t cp = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      // Each continuation byte adds its low six bits below those gathered so far.
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    i += length;
    // Each LF becomes CR LF, as PowerShell's redirection writes line ends.
    if (cp == '\n') put('\r');
    // Code points above the BMP become a surrogate pair. For U+1F5A5, cp - 0x10000 is 0xF5A5,
    // which gives a high unit of 0xD800 + 0x3D = 0xD83D and a low unit of 0xDC00 + 0x1A5 = 0xDDA5.
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

// Holds the temporary profile, the wait limits read from the environment, and the loaded Wmi.
// Query helpers load the Wmi lazily and then reuse it for the rest of the test.
class SimWmiTest : public ::testing::Test {
 protected:
  // A file below the profile's wmi folder.
  void file(const std::string& relative, const std::string& content) {
    dir_.write("wmi/" + relative, content);
  }
  void cimv2(const std::string& class_name, const std::string& content) {
    // A class file is named after its class with a ".json" suffix, inside ROOT/CIMV2.
    file("ROOT/CIMV2/" + class_name + ".json", content);
  }

  // On failure this records a non-fatal test failure with the loader's message and returns null,
  // so callers can stop without crashing.
  std::unique_ptr<Wmi> load() {
    auto loaded = sim::load_sim_wmi(dir_.str(), limits_);
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().message);
    if (!loaded.ok()) return nullptr;
    // Moving out of the Result hands ownership of the Wmi to the caller.
    return std::move(loaded).value();
  }

  // The load error's message, or "" when the profile loads.
  std::string load_error() {
    // Loads a fresh instance each time and never touches wmi_, so it suits profiles that are meant
    // to fail.
    auto loaded = sim::load_sim_wmi(dir_.str(), limits_);
    return loaded.ok() ? "" : loaded.error().message;
  }

  Result<std::vector<WmiRow>> query(
      const std::string& wql, std::string_view wmi_namespace = "ROOT\\CIMV2") {
    // Only the first query in a test loads the profile, so a test writes all its class files
    // before its first query.
    if (!wmi_) wmi_ = load();
    // Setup failures come back as errors rather than assertions, so column() can show them in its
    // text.
    if (!wmi_) return Error{ErrorKind::kIo, "profile did not load"};
    auto service = wmi_->connect(wmi_namespace);
    // connect returns null for a namespace with no matching folder, and the namespace test relies
    // on that.
    if (!service) return Error{ErrorKind::kNotFound, "no namespace"};
    // The handle takes ownership of the service. wmi_query then runs the WQL and converts each raw
    // value with the agent's rules.
    WmiHandle handle(std::move(service));
    return wmi_query(handle, wql);
  }

  Result<std::vector<RawRow>> raw_query(const std::string& wql) {
    if (!wmi_) wmi_ = load();
    if (!wmi_) return Error{ErrorKind::kIo, "profile did not load"};
    auto service = wmi_->connect("ROOT\\CIMV2");
    if (!service) return Error{ErrorKind::kNotFound, "no namespace"};
    // The raw rows keep each property's CIM type and variant without conversion, so a test can
    // inspect values the converter would reject.
    return service->exec_query(wql);
  }

  // The values of one property over the rows, joined by commas.
  std::string column(const std::string& wql, const std::string& name) {
    // A failed query turns into text, so the EXPECT_EQ that compares it prints the error message.
    auto rows = query(wql);
    if (!rows) return "failed: " + rows.error().message;
    std::string out;
    for (const WmiRow& row : *rows) {
      // Rows are joined by commas, so "" means no rows matched, and "a,b" means two rows in file
      // order.
      if (!out.empty()) out += ",";
      const auto text = wmi_text(row, name);
      // Non-text values fall back to their description, for example "null", "missing" or "unsigned
      // 5".
      out += text ? *text : describe(row, name);
    }
    return out;
  }

  testing::TempDir dir_;
  // The row limit follows the process environment, which a test sets.
  sim::PosixEnvironment env_;
  // Passed to every load, so the stall test's environment setting takes effect only if it is made
  // before the first query.
  WaitLimitSource limits_{env_};
  // Null until the first query or raw_query loads the profile.
  std::unique_ptr<Wmi> wmi_;
};

TEST_F(SimWmiTest, NamespacesAreTheFoldersBelowWmi) {
  cimv2("Win32_BIOS", R"([{"SerialNumber": "SA7K2M3"}])");
  // A file that is not a class file creates the folder, so that namespace exists with no classes.
  file("ROOT/SecurityCenter2/.keep", "");
  auto wmi = load();
  ASSERT_NE(wmi, nullptr);
  // Matching ignores letter case and accepts "/" as well as "\". ROOT connects because it is
  // itself a folder. A trailing or doubled separator, an empty name, or a path that does not start
  // at ROOT does not connect.
  const std::pair<const char*, bool> cases[] = {
      {"ROOT\\CIMV2", true},
      {"root\\cimv2", true},
      {"ROOT/CIMV2", true},
      {"ROOT", true},
      {"ROOT\\SecurityCenter2", true},  // a folder without classes
      {"ROOT\\WMI", false},
      {"ROOT\\CIMV2\\", false},
      {"ROOT\\\\CIMV2", false},
      {"", false},
      {"CIMV2", false},
  };
  for (const auto& [name, connects] : cases) {
    EXPECT_EQ(wmi->connect(name) != nullptr, connects) << name;
  }
}

TEST_F(SimWmiTest, NoWmiFolderMeansNoService) {
  // The profile loads without a wmi folder, but no namespace can then be reached.
  dir_.write("machine.json", "{}");
  auto wmi = load();
  ASSERT_NE(wmi, nullptr);
  EXPECT_EQ(wmi->connect("ROOT\\CIMV2"), nullptr);
}

TEST_F(SimWmiTest, ClassFilesGiveInstances) {
  // A file may hold a single object, which counts as one instance, or an array of instances.
  cimv2("Win32_BIOS",
        R"({"SerialNumber": "SA7K2M3", "Version": "DELL - 1072009"})");
  cimv2("Win32_QuickFixEngineering", R"([
    {"HotFixID": "KB5027397", "InstalledOn": "6/14/2023"},
    {"HotFixID": "KB5031455", "InstalledOn": "11/2/2023"},
    {"HotFixID": "KB5034467", "InstalledOn": "1/10/2024"}
  ])");
  cimv2("Win32_Tpm", "[]");
  // A byte-order mark followed only by a line end is treated like an empty array.
  cimv2("Win32_PhysicalMemoryArray",
        "\xEF\xBB\xBF\r\n");  // nothing, as for no instances

  EXPECT_EQ(column("SELECT SerialNumber FROM Win32_BIOS", "SerialNumber"),
            "SA7K2M3");
  // Class names in the query match the file name without regard to case.
  EXPECT_EQ(column("SELECT SerialNumber FROM win32_bios", "SerialNumber"),
            "SA7K2M3");
  // Rows come back in the order the file lists them.
  EXPECT_EQ(
      column("SELECT HotFixID FROM Win32_QuickFixEngineering", "HotFixID"),
      "KB5027397,KB5031455,KB5034467");

  const auto none = query("SELECT SpecVersion FROM Win32_Tpm");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  const auto blank =
      query("SELECT MemoryDevices FROM Win32_PhysicalMemoryArray");
  ASSERT_TRUE(blank.ok());
  EXPECT_TRUE(blank->empty());

  // An unknown class is kNotFound, not kInvalid, and its message names the class.
  const auto unknown = query("SELECT Name FROM Win32_VideoController");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind, ErrorKind::kNotFound);
  EXPECT_NE(unknown.error().message.find("Win32_VideoController"),
            std::string::npos);
}

TEST_F(SimWmiTest, PlainJsonValuesAndTheirCimTypes) {
  // Without a typed wrapper, the JSON kind picks the CIM type and variant. The value
  // 36893488147419103232 is 2^65, which is past uint64, so it becomes real64.
  cimv2("Test_Plain", R"({
    "Text": "abc",
    "Zero": 0,
    "Big": 18446744073709551615,
    "Negative": -5,
    "Real": 2.5,
    "Huge": 36893488147419103232,
    "Yes": true,
    "No": false,
    "Nothing": null,
    "Texts": ["a", "b"],
    "Counts": [1, 2],
    "Signed": [-1, 2],
    "Reals": [1, 2.5],
    "Flags": [true, false],
    "WithNull": ["a", null],
    "EmptyList": [],
    "Mixed": ["a", 1],
    "Nested": {"IsConnected": true}
  })");
  // raw_query is used because two of these properties fail conversion, and a converted query
  // selecting them would fail as a whole.
  auto rows = raw_query("SELECT * FROM Test_Plain");
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  const RawRow& row = rows->front();

  struct Case {
    const char* name;
    std::uint32_t cim_type;
    VariantType variant;
    std::string converted;  // by the agent's rules, or "fails"
  };
  constexpr std::uint32_t kArray = cim::kArrayFlag;
  // Non-negative integers, up to 2^64 - 1, map to uint64, and negative ones to sint64. JSON null
  // is a string with a null variant. Arrays take one element type, and an empty list defaults to
  // string. Mixed arrays and nested objects become objects, which the agent refuses.
  const Case cases[] = {
      {"Text", cim::kString, VariantType::kBstr, "text \"abc\""},
      {"Zero", cim::kUint64, VariantType::kUi8, "unsigned 0"},
      {"Big", cim::kUint64, VariantType::kUi8, "unsigned 18446744073709551615"},
      {"Negative", cim::kSint64, VariantType::kI8, "negative -5"},
      {"Real", cim::kReal64, VariantType::kR8, "float 2.5"},
      {"Huge", cim::kReal64, VariantType::kR8, "float 3.6893488147419103e+19"},
      {"Yes", cim::kBoolean, VariantType::kBool, "true"},
      {"No", cim::kBoolean, VariantType::kBool, "false"},
      {"Nothing", cim::kString, VariantType::kNull, "null"},
      {"Texts", cim::kString | kArray, VariantType::kArray,
       "list[text \"a\", text \"b\"]"},
      {"Counts", cim::kUint64 | kArray, VariantType::kArray,
       "list[unsigned 1, unsigned 2]"},
      {"Signed", cim::kSint64 | kArray, VariantType::kArray,
       "list[negative -1, unsigned 2]"},
      {"Reals", cim::kReal64 | kArray, VariantType::kArray,
       "list[float 1, float 2.5]"},
      {"Flags", cim::kBoolean | kArray, VariantType::kArray,
       "list[true, false]"},
      {"WithNull", cim::kString | kArray, VariantType::kArray,
       "list[text \"a\", null]"},
      {"EmptyList", cim::kString | kArray, VariantType::kArray, "list[]"},
      {"Mixed", cim::kObject | kArray, VariantType::kArray, "fails"},
      {"Nested", cim::kObject, VariantType::kUnknown, "fails"},
  };
  // Every member of the file's object becomes a property; none is dropped or merged.
  ASSERT_EQ(row.size(), std::size(cases));
  for (std::size_t i = 0; i < row.size(); ++i) {
    const Case& c = cases[i];
    const RawProperty& property = row[i];
    EXPECT_EQ(property.name, c.name);  // in the file's order
    EXPECT_EQ(property.cim_type, c.cim_type) << c.name;
    EXPECT_EQ(property.value.type, c.variant) << c.name;
    // The conversion depends on the CIM type as well as the variant. For example, the sint64
    // array's element 2 still describes as "unsigned 2".
    const auto value = convert_wmi_value(property.cim_type, property.value);
    EXPECT_EQ(value.ok() ? describe(*value) : "fails", c.converted) << c.name;
  }
}

TEST_F(SimWmiTest, TypedValuesReachTheAgentAsComDeliversThem) {
  // The typed form {"cimtype", "variant", "value"} reproduces exactly what COM delivers. bool_bits
  // sets the raw 16-bit boolean, and element_variant sets the variant of every array element.
  cimv2("Test_Typed", R"([{
    "Capacity": {"cimtype": "uint64", "variant": "bstr", "value": "8589934592"},
    "State": {"cimtype": "uint32", "variant": "i4", "value": -1},
    "Offset": {"cimtype": "sint32", "variant": "i4", "value": -5},
    "Speed": {"cimtype": "uint32", "variant": "null"},
    "Load": {"cimtype": "real64", "variant": "r8", "value": "NaN"},
    "Scale": {"cimtype": "real32", "variant": "r4", "value": 0.1},
    "Ready": {"cimtype": "boolean", "variant": "bool", "bool_bits": 65535},
    "Off": {"cimtype": "boolean", "variant": "bool", "value": false},
    "Letter": {"cimtype": "char16", "variant": "i2", "value": 67},
    "Ports": {"cimtype": "uint16[]", "variant": "array", "element_variant": "i4",
              "value": [-1, 443]},
    "Sizes": {"cimtype": "uint64[]", "variant": "array",
              "value": [{"variant": "bstr", "value": "1"},
                        {"variant": "null"}]},
    "Odd": {"cimtype": "boolean", "variant": "bool", "bool_bits": 1},
    "BadNumber": {"cimtype": "uint64", "variant": "bstr", "value": "12abc"},
    "Money": {"cimtype": "sint64", "variant": "cy", "value": 150000},
    "Blob": {"cimtype": "object", "variant": "unknown"}
  }])");

  // Only the properties that convert are selected here. The four that do not are checked one by
  // one below.
  const auto rows = query(
      "SELECT Capacity, State, Offset, Speed, Load, Scale, Ready, Off, Letter, "
      "Ports, Sizes FROM Test_Typed");
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  const WmiRow& row = rows->front();
  // An i4 of -1 read as uint32 gives 4294967295. A NaN real becomes null. bool_bits 65535 is
  // VARIANT_TRUE. A char16 of 67 becomes the text "C". Ports' -1 read as uint16 becomes 65535.
  const std::pair<const char*, const char*> expected[] = {
      {"Capacity", "unsigned 8589934592"},
      {"State", "unsigned 4294967295"},
      {"Offset", "negative -5"},
      {"Speed", "null"},
      {"Load", "null"},
      {"Scale", "float 0.10000000149011612"},  // rounded to single precision
      {"Ready", "true"},
      {"Off", "false"},
      {"Letter", "text \"C\""},
      {"Ports", "list[unsigned 65535, unsigned 443]"},
      {"Sizes", "list[unsigned 1, null]"},
  };
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(describe(row, name), value) << name;
  }
  // The row holds exactly the selected properties, nothing more.
  EXPECT_EQ(row.size(), std::size(expected));
  // A negative value has no unsigned reading, so wmi_u64 gives nothing instead of wrapping around.
  EXPECT_EQ(wmi_u64(row, "Offset"), std::nullopt);

  // A property the agent cannot convert fails the query that selects it.
  for (const char* name : {"Odd", "BadNumber", "Money", "Blob"}) {
    const auto failed =
        query(std::string("SELECT Capacity, ") + name + " FROM Test_Typed");
    EXPECT_FALSE(failed.ok()) << name;
  }
}

TEST_F(SimWmiTest, PowerShellCaptureInUtf16) {
  // Get-WmiObject -Class Win32_NetworkAdapterConfiguration | Select-Object * |
  // ConvertTo-Json > file, from Windows PowerShell 5 (trimmed).
  const std::string capture = R"json([
    {
        "PSComputerName":  "PC-CONTA-07",
        "__GENUS":  2,
        "__CLASS":  "Win32_NetworkAdapterConfiguration",
        "__SUPERCLASS":  "CIM_Setting",
        "__DYNASTY":  "CIM_Setting",
        "__RELPATH":  "Win32_NetworkAdapterConfiguration.Index=1",
        "__PROPERTY_COUNT":  61,
        "__DERIVATION":  [
                             "CIM_Setting"
                         ],
        "__SERVER":  "PC-CONTA-07",
        "__NAMESPACE":  "root\\cimv2",
        "__PATH":  "\\\\PC-CONTA-07\\root\\cimv2:Win32_NetworkAdapterConfiguration.Index=1",
        "DefaultIPGateway":  [
                                 "192.168.10.1"
                             ],
        "Description":  "Realtek PCIe GbE Family Controller",
        "DHCPEnabled":  true,
        "DNSDomain":  "contabilidad.example.local",
        "Index":  1,
        "IPAddress":  [
                          "192.168.10.57",
                          "fe80::3d5c:9a1e:7b42:c0d1"
                      ],
        "IPEnabled":  true,
        "IPSubnet":  [
                         "255.255.255.0",
                         "64"
                     ],
        "MACAddress":  "9C:7B:EF:21:4A:0D",
        "MTU":  null,
        "ServiceName":  "rt640x64",
        "SettingID":  "{4F1C2A7E-0D3B-4B8E-9E21-6A5D0C7F3B19}",
        "TcpipNetbiosOptions":  0,
        "Scope":  {
                      "IsConnected":  true,
                      "Options":  "System.Management.ConnectionOptions",
                      "Path":  "System.Management.ManagementPath"
                  },
        "Path":  {
                     "Path":  "\\\\PC-CONTA-07\\root\\cimv2:Win32_NetworkAdapterConfiguration.Index=1",
                     "RelativePath":  "Win32_NetworkAdapterConfiguration.Index=1",
                     "Server":  "PC-CONTA-07",
                     "NamespacePath":  "root\\cimv2",
                     "ClassName":  "Win32_NetworkAdapterConfiguration",
                     "IsClass":  false,
                     "IsInstance":  true,
                     "IsSingleton":  false
                 },
        "Options":  {
                        "Context":  "",
                        "Timeout":  {
                                        "Ticks":  -10000,
                                        "Days":  0
                                    }
                    },
        "ClassPath":  {
                          "Path":  "\\\\PC-CONTA-07\\root\\cimv2:Win32_NetworkAdapterConfiguration",
                          "IsClass":  true
                      },
        "Properties":  [
                           {
                               "Name":  "Description",
                               "Value":  "Realtek PCIe GbE Family Controller",
                               "Type":  8,
                               "IsLocal":  true,
                               "IsArray":  false,
                               "Origin":  "CIM_Setting",
                               "Qualifiers":  "System.Management.QualifierDataCollection"
                           }
                       ],
        "SystemProperties":  [
                                 {
                                     "Name":  "__GENUS",
                                     "Value":  2,
                                     "Type":  3
                                 }
                             ],
        "Qualifiers":  [
                           {
                               "Name":  "dynamic",
                               "Value":  true
                           }
                       ],
        "Site":  null,
        "Container":  null
    },
    {
        "PSComputerName":  "PC-CONTA-07",
        "__GENUS":  2,
        "__CLASS":  "Win32_NetworkAdapterConfiguration",
        "DefaultIPGateway":  null,
        "Description":  "Dispositivo Bluetooth (red de área personal)",
        "DHCPEnabled":  true,
        "Index":  4,
        "IPAddress":  null,
        "IPEnabled":  false,
        "MACAddress":  "9C:7B:EF:21:4A:0E",
        "Scope":  {
                      "IsConnected":  true
                  },
        "Site":  null,
        "Container":  null
    }
])json";
  // Stored the way PowerShell 5 writes redirected output: a byte-order mark, UTF-16LE and CR LF
  // line ends.
  cimv2("Win32_NetworkAdapterConfiguration", utf16le_file(capture));

  // The WHERE clause keeps only the first instance, and the row holds only the four selected
  // properties.
  const auto rows = query(
      "SELECT Description, MACAddress, IPAddress, DHCPEnabled FROM "
      "Win32_NetworkAdapterConfiguration WHERE IPEnabled = True");
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  const WmiRow& row = rows->front();
  EXPECT_EQ(row.size(), 4u);
  EXPECT_EQ(wmi_text(row, "Description"), "Realtek PCIe GbE Family Controller");
  EXPECT_EQ(wmi_text(row, "MACAddress"), "9C:7B:EF:21:4A:0D");
  EXPECT_EQ(describe(row, "IPAddress"),
            "list[text \"192.168.10.57\", text \"fe80::3d5c:9a1e:7b42:c0d1\"]");
  EXPECT_EQ(wmi_bool(row, "DHCPEnabled"), true);

  // The "á" decoded from UTF-16 reaches the agent as the UTF-8 bytes C3 A1.
  EXPECT_EQ(column("SELECT Description FROM Win32_NetworkAdapterConfiguration "
                   "WHERE IPEnabled = False",
                   "Description"),
            "Dispositivo Bluetooth (red de \xC3\xA1rea personal)");

  // SELECT * leaves out what the PowerShell wrapper added; naming one of
  // those members selects an embedded object, which fails the query.
  const auto all = query("SELECT * FROM Win32_NetworkAdapterConfiguration");
  ASSERT_TRUE(all.ok()) << all.error().message;
  ASSERT_EQ(all->size(), 2u);
  // System properties such as __PATH and __DERIVATION stay, because only the wrapper's own members
  // are dropped.
  EXPECT_EQ(describe(all->front(), "__PATH"),
            "text "
            "\"\\\\PC-CONTA-07\\root\\cimv2:Win32_NetworkAdapterConfiguration."
            "Index=1\"");
  EXPECT_EQ(describe(all->front(), "__DERIVATION"),
            "list[text \"CIM_Setting\"]");
  for (const char* wrapper :
       {"PSComputerName", "Scope", "Path", "Options", "ClassPath", "Properties",
        "SystemProperties", "Qualifiers", "Site", "Container"}) {
    EXPECT_EQ(all->front().count(wrapper), 0u) << wrapper;
  }
  // Naming a wrapper member explicitly brings it back as an embedded object, and that fails
  // conversion.
  EXPECT_FALSE(
      query("SELECT Description, Scope FROM Win32_NetworkAdapterConfiguration")
          .ok());
  EXPECT_FALSE(
      query("SELECT Properties FROM Win32_NetworkAdapterConfiguration").ok());
}

TEST_F(SimWmiTest, TextEncodingsOfClassFiles) {
  // U+00F1 (two UTF-8 bytes) and U+1F5A5 (a surrogate pair in UTF-16).
  const std::string json =
      "[\n  {\"Name\": \"Compa\xC3\xB1\xC3\xAD"
      "a \xF0\x9F\x96\xA5\"}\n]\n";
  // The same instances are stored as plain UTF-8, as UTF-8 with a byte-order mark, and as UTF-16LE
  // with CR LF. All three must read back as identical UTF-8.
  const std::pair<const char*, std::string> files[] = {
      {"Utf8", json},
      {"Utf8Bom", "\xEF\xBB\xBF" + json},
      {"Utf16", utf16le_file(json)},
  };
  // Every file is written before the first column call, which loads the profile.
  for (const auto& [class_name, content] : files) cimv2(class_name, content);
  for (const auto& [class_name, content] : files) {
    EXPECT_EQ(column(std::string("SELECT Name FROM ") + class_name, "Name"),
              "Compa\xC3\xB1\xC3\xAD"
              "a \xF0\x9F\x96\xA5")
        << class_name;
  }
}

TEST_F(SimWmiTest, SelectListAndWhereConditions) {
  cimv2("Win32_UserAccount", R"([
    {"Name": "Administrador", "LocalAccount": true, "Disabled": true,
     "FullName": "", "SID": "S-1-5-21-7-500", "Sessions": 0, "Balance": -3,
     "Quota": {"cimtype": "uint64", "variant": "bstr", "value": "0"}},
    {"Name": "Invitado", "LocalAccount": true, "Disabled": true,
     "FullName": null, "SID": "S-1-5-21-7-501", "Sessions": 0, "Balance": 0,
     "Quota": {"cimtype": "uint64", "variant": "bstr", "value": "1024"}},
    {"Name": "ana", "LocalAccount": true, "Disabled": false,
     "FullName": "Ana Quispe", "SID": "S-1-5-21-7-1001", "Sessions": 5, "Balance": 7,
     "Quota": {"cimtype": "uint64", "variant": "bstr", "value": "8589934592"},
     "Initial": {"cimtype": "char16", "variant": "i2", "value": 65}},
    {"Name": "bob", "LocalAccount": false, "Disabled": false,
     "SID": "S-1-5-21-9-1104", "Sessions": 12, "Balance": 2.5,
     "Flags": {"cimtype": "uint8", "variant": "i4", "value": 300}}
  ])");

  // Keywords, property names and string comparisons ignore case, and either quote style works. AND
  // binds tighter than OR, so bob fails on Disabled. NOT applies to the term that follows it. A
  // string such as '12' still matches the number 12.
  const std::pair<const char*, const char*> cases[] = {
      {"LocalAccount = True", "Administrador,Invitado,ana"},
      {"LocalAccount = false", "bob"},
      {"localaccount = TRUE and DISABLED = True", "Administrador,Invitado"},
      {"Name = 'ANA'", "ana"},
      {"Name = \"bob\"", "bob"},
      {"Name <> 'ana'", "Administrador,Invitado,bob"},
      {"Name != 'ana'", "Administrador,Invitado,bob"},
      {"Name = 'ana' OR Name = 'bob' AND Disabled = True", "ana"},
      {"(Name = 'ana' OR Name = 'bob') AND Disabled = False", "ana,bob"},
      {"NOT Disabled = True", "ana,bob"},
      {"NOT (Disabled = True OR LocalAccount = False)", "ana"},
      {"Sessions >= 5", "ana,bob"},
      {"Sessions < 5", "Administrador,Invitado"},
      {"Sessions = '12'", "bob"},
      {"Balance < 0", "Administrador"},
      {"Balance > 2", "ana,bob"},
      {"Quota = 8589934592", "ana"},
      {"Quota > 1000", "Invitado,ana"},
      {"FullName IS NULL", "Invitado,bob"},
      {"FullName IS NOT NULL", "Administrador,ana"},
      {"FullName = 'Ana Quispe'", "ana"},
      {"FullName <> 'Ana Quispe'", "Administrador"},
      {"FullName = NULL", "Invitado,bob"},
      {"NoSuchProperty = 1", ""},
      {"Name = 5", ""},
      {"Disabled = 'True'", ""},
      {"SID LIKE '%-500'", "Administrador"},
      {"SID LIKE 'S-1-5-21-7-%'", "Administrador,Invitado,ana"},
      {"SID LIKE 's-1-5-21-_-50_'", "Administrador,Invitado"},
      {"Name LIKE 'a%' OR Name LIKE '%o'", "Administrador,Invitado,ana"},
      {"Name LIKE '[ab]%'", "Administrador,ana,bob"},
      {"Name LIKE '[^ab]%'", "Invitado"},
      {"Name LIKE '[a-c]__'", "ana,bob"},
      {"Name LIKE 'ana_'", ""},
      {"Sessions LIKE '5'", ""},
      // Values are read as the agent reads them: a char16 unit is its
      // character, and a value the agent refuses (300 as a uint8) compares
      // with nothing and is not NULL.
      {"Initial = 'a'", "ana"},
      {"Flags = 300", ""},
      {"Flags IS NULL", "Administrador,Invitado,ana"},
  };
  for (const auto& [where, names] : cases) {
    EXPECT_EQ(
        column(std::string("SELECT Name FROM Win32_UserAccount WHERE ") + where,
               "Name"),
        names)
        << where;
  }

  // Only the selected properties the instance has, spelled as the class
  // spells them, whatever the query's letter case.
  const auto rows =
      query("select name, FULLNAME, Missing from WIN32_USERACCOUNT");
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  ASSERT_EQ(rows->size(), 4u);
  // ana's row has Name and FullName under the class's spelling, and Missing leaves no entry.
  EXPECT_EQ(rows->at(2).size(), 2u);
  EXPECT_EQ(wmi_text(rows->at(2), "Name"), "ana");
  EXPECT_EQ(wmi_text(rows->at(2), "FullName"), "Ana Quispe");
  EXPECT_EQ(rows->at(3).size(), 1u);  // bob has no FullName
  EXPECT_EQ(rows->at(3).count("FullName"), 0u);
}

TEST_F(SimWmiTest, LikeMatchesCharactersWithoutRegardToCase) {
  cimv2("Win32_GroupUser", R"([
    {"GroupComponent": "\\\\PC-07\\root\\cimv2:Win32_Group.Domain=\"PC-07\",Name=\"Administradores\"",
     "PartComponent": "admin-es"},
    {"GroupComponent": "\\\\PC-07\\root\\cimv2:Win32_Group.Domain=\"PC-07\",Name=\"Administrators\"",
     "PartComponent": "admin-en"},
    {"GroupComponent": "\\\\PC-07\\root\\cimv2:Win32_Group.Domain=\"PC-07\",Name=\"Usuarios\"",
     "PartComponent": "user"},
    {"GroupComponent": "A\u00f1o 100%", "PartComponent": "year"}
  ])");
  // Inside brackets, % is literal, so '%[%]' matches only text that ends in a percent sign. A bare
  // '%' matches every row.
  const std::pair<const char*, const char*> cases[] = {
      {"GroupComponent LIKE '%Administrat%' OR GroupComponent LIKE "
       "'%Administrad%'",
       "admin-es,admin-en"},
      {"GroupComponent LIKE '%ADMINISTRAD%'", "admin-es"},
      {"GroupComponent LIKE '%\"usuarios\"'", "user"},
      {"GroupComponent LIKE 'A_o%'",
       "year"},  // _ is one character, not one byte
      {"GroupComponent LIKE '%[%]'", "year"},
      {"GroupComponent LIKE '%1%'", "year"},
      {"GroupComponent LIKE '%'", "admin-es,admin-en,user,year"},
  };
  for (const auto& [where, parts] : cases) {
    EXPECT_EQ(
        column(std::string("SELECT PartComponent FROM Win32_GroupUser WHERE ") +
                   where,
               "PartComponent"),
        parts)
        << where;
  }
}

TEST_F(SimWmiTest, MalformedQueriesFail) {
  cimv2("Win32_Processor", R"([{"Name": "CPU", "NumberOfCores": 4}])");
  // Each query breaks a different grammar rule: empty or missing parts, extra tokens, "==", an
  // unterminated string or bracket or parenthesis, a non-string LIKE pattern, a malformed number,
  // a number past the uint64 range, IS without NULL, a statement separator, or a non-SELECT
  // statement.
  const char* queries[] = {
      "",
      "SELECT",
      "SELECT FROM Win32_Processor",
      "SELECT Name FROM",
      "SELECT Name, FROM Win32_Processor",
      "SELECT Name Win32_Processor",
      "SELECT Name FROM Win32_Processor extra",
      "SELECT Name FROM Win32_Processor WHERE",
      "SELECT Name FROM Win32_Processor WHERE Name",
      "SELECT Name FROM Win32_Processor WHERE Name =",
      "SELECT Name FROM Win32_Processor WHERE Name == 'CPU'",
      "SELECT Name FROM Win32_Processor WHERE Name = 'CPU",
      "SELECT Name FROM Win32_Processor WHERE Name LIKE 5",
      "SELECT Name FROM Win32_Processor WHERE Name LIKE '[CP'",
      "SELECT Name FROM Win32_Processor WHERE (Name = 'CPU'",
      "SELECT Name FROM Win32_Processor WHERE Name = 'CPU' AND",
      "SELECT Name FROM Win32_Processor WHERE NumberOfCores = 4x",
      "SELECT Name FROM Win32_Processor WHERE NumberOfCores = "
      "99999999999999999999",
      "SELECT Name FROM Win32_Processor WHERE Name IS 'CPU'",
      "SELECT Name FROM Win32_Processor; DROP",
      "ASSOCIATORS OF {Win32_Processor.DeviceID='CPU0'}",
  };
  // Every one of these fails as kInvalid and never as kNotFound, even though the class exists.
  for (const char* wql : queries) {
    const auto rows = query(wql);
    ASSERT_FALSE(rows.ok()) << wql;
    EXPECT_EQ(rows.error().kind, ErrorKind::kInvalid) << wql;
  }
  // Surrounding spaces and lowercase keywords are accepted.
  EXPECT_TRUE(
      query("  select Name from Win32_Processor where NumberOfCores = 4  ")
          .ok());
}

TEST_F(SimWmiTest, MalformedFileNamesFileAndLine) {
  struct Case {
    const char* what;
    std::string content;
    std::size_t line;
    const char* detail;  // a part of the message
  };
  const Case cases[] = {
      {"syntax error", "[\n  {\"Name\": \"a\"},\n  {\"Name\" \"b\"}\n]\n", 3,
       "syntax error"},
      {"trailing comma", "[\n  {\"Name\": \"a\"},\n]\n", 3, "syntax error"},
      {"unterminated text", "[\n  {\"Name\": \"a\n}]", 2, ""},
      {"invalid UTF-8", "[\n\n  {\"Name\": \"\xC3(\"}\n]", 3, ""},
      {"instance not an object", "[\n  {\"Name\": \"a\"},\n  \"b\"\n]", 3,
       "object"},
      {"top level number", "\n42\n", 2, "array"},
      {"property twice", "{\n  \"Name\": \"a\",\n  \"name\": \"b\"\n}", 3,
       "twice"},
      {"unknown variant",
       "{\n  \"Name\": \"a\",\n  \"Size\": {\"cimtype\": \"uint64\", "
       "\"variant\": \"i16\", "
       "\"value\": 1}\n}",
       3, "i16"},
      {"unknown CIM type",
       "{\n  \"Size\": {\"cimtype\": \"uint128\", \"variant\": \"bstr\", "
       "\"value\": \"1\"}\n}",
       2, "uint128"},
      {"misspelt member",
       "{\n  \"Size\": {\"cimtype\": \"uint64\",\n    \"variant\": \"bstr\",\n"
       "    \"valeu\": \"1\"}\n}",
       4, "valeu"},
      {"no variant",
       "{\n\n  \"Size\": {\"cimtype\": \"uint64\", \"value\": \"1\"}\n}", 3,
       "variant"},
      {"bstr holding a number",
       "{\n  \"Size\": {\"cimtype\": \"uint64\", \"variant\": \"bstr\", "
       "\"value\": 1}\n}",
       2, "bstr"},
      {"ui1 out of range",
       "{\n  \"B\": {\"cimtype\": \"uint8\", \"variant\": \"ui1\", \"value\": "
       "256}\n}",
       2, "ui1"},
      {"bool_bits out of range",
       "{\n  \"B\": {\"cimtype\": \"boolean\", \"variant\": \"bool\", "
       "\"bool_bits\": 65536}\n}",
       2, "bool_bits"},
      {"array without element_variant",
       "{\n  \"P\": {\"cimtype\": \"uint16[]\", \"variant\": \"array\", "
       "\"value\": [1]}\n}",
       2, "element_variant"},
      {"UTF-16 unpaired surrogate",
       utf16le_file("[\n  {\"Name\": \"a\"},\n  {\"Name\": \"") +
           std::string("\x00\xD8", 2) + utf16le_file("\"}\n]").substr(2),
       3, "surrogate"},
      {"UTF-16 syntax error",
       utf16le_file("[\n  {\"Name\": \"a\"},\n\n  {\"Name\": }\n]"), 4,
       "syntax error"},
  };
  // Each case gets its own profile folder, so only one broken file is loaded at a time.
  for (const Case& c : cases) {
    testing::TempDir dir;
    dir.write("wmi/ROOT/CIMV2/Win32_Broken.json", c.content);
    auto loaded = sim::load_sim_wmi(dir.str(), limits_);
    ASSERT_FALSE(loaded.ok()) << c.what;
    const std::string& message = loaded.error().message;
    EXPECT_EQ(loaded.error().kind, ErrorKind::kInvalid) << c.what;
    const std::string prefix =
        (dir.path() / "wmi/ROOT/CIMV2/Win32_Broken.json").string() + ": line " +
        std::to_string(c.line) + ": ";
    EXPECT_EQ(message.substr(0, prefix.size()), prefix)
        << c.what << ": " << message;
    // The detail is searched for only after the prefix, and an empty detail checks only the
    // prefix.
    EXPECT_NE(message.find(c.detail, prefix.size()), std::string::npos)
        << c.what << ": " << message;
  }
}

TEST_F(SimWmiTest, AStallingClassFailsAfterTheRowLimitAndOthersAnswer) {
  ::setenv("QUILMOR_WAIT_LIMIT_SECONDS", "1", 1);
  // With instances or without a class file at all, a marked class never
  // delivers a row.
  cimv2("Win32_Tpm", "[{\"IsEnabled_InitialValue\": true}]");
  // A ".stall" file beside a class marks that class. Win32_EncryptableVolume has only the marker
  // and no class file, and it still stalls rather than being reported unknown.
  file("ROOT/CIMV2/Win32_Tpm.stall", "");
  file("ROOT/CIMV2/Win32_EncryptableVolume.stall", "");
  cimv2("Win32_BIOS", "[{\"SerialNumber\": \"S1\"}]");
  for (const char* wql : {"SELECT * FROM Win32_Tpm",
                          "SELECT DriveLetter FROM Win32_EncryptableVolume"}) {
    SCOPED_TRACE(wql);
    const auto rows = query(wql);
    ASSERT_FALSE(rows.ok());
    // The stall surfaces as a timeout error after the one-second limit, not as an empty result.
    EXPECT_NE(rows.error().message.find("TIMEDOUT"), std::string::npos)
        << rows.error().message;
  }
  // A class without a marker still answers after the stalled queries.
  EXPECT_EQ(column("SELECT SerialNumber FROM Win32_BIOS", "SerialNumber"),
            "S1");
  ::unsetenv("QUILMOR_WAIT_LIMIT_SECONDS");
}

TEST_F(SimWmiTest, ClassDefinedTwiceIsAnError) {
  cimv2("Win32_BIOS", "[]");
  // The two file names differ only in case, and class names ignore case, so both define the same
  // class and the load fails.
  cimv2("win32_bios", "[]");
  const std::string message = load_error();
  EXPECT_NE(message.find("already defined"), std::string::npos) << message;
}

}  // namespace
}  // namespace quilmor
