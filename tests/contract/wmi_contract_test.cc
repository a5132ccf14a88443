// WMI port: connecting, failing queries, and the CIM type and raw variant
// of each property as COM delivers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "contract/backend.h"

namespace quilmor::contract {
namespace {

const RawProperty* property(const RawRow& row, const std::string& name) {
  const auto it =
      std::find_if(row.begin(), row.end(),
                   [&](const RawProperty& p) { return p.name == name; });
  return it == row.end() ? nullptr : &*it;
}

// The texts of one property across the rows, in the order given.
std::vector<std::string> texts(const std::vector<RawRow>& rows,
                               const std::string& name) {
  std::vector<std::string> out;
  for (const RawRow& row : rows) {
    const RawProperty* p = property(row, name);
    if (p != nullptr && p->value.type == VariantType::kBstr) {
      out.push_back(p->value.text);
    }
  }
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// VARIANT_TRUE and VARIANT_FALSE; any other pattern is no boolean.
std::optional<bool> boolean(const RawProperty* p) {
  if (p == nullptr || p->value.type != VariantType::kBool) return std::nullopt;
  if (p->value.bool_bits == 0xFFFF) return true;
  if (p->value.bool_bits == 0) return false;
  return std::nullopt;
}

bool is_ipv4(const std::string& address) {
  return address.find(':') == std::string::npos &&
         address.find('.') != std::string::npos;
}

class WmiContract : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = make_backend({});
    service_ = backend_->platform().wmi.connect("ROOT\\CIMV2");
    ASSERT_NE(service_, nullptr) << backend_->name() << ": ROOT\\CIMV2";
  }

  std::unique_ptr<Backend> backend_;
  std::unique_ptr<WmiService> service_;
};

TEST_F(WmiContract, UnknownNamespacesDoNotConnect) {
  EXPECT_EQ(backend_->platform().wmi.connect("ROOT\\QuilmorMissing"), nullptr);
}

TEST_F(WmiContract, AStringPropertyIsABstrOfCimTypeString) {
  const auto rows =
      service_->exec_query("SELECT Caption FROM Win32_OperatingSystem");
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  const RawProperty* caption = property(rows->front(), "Caption");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->cim_type, cim::kString);
  EXPECT_EQ(caption->value.type, VariantType::kBstr);
  EXPECT_FALSE(caption->value.text.empty());
}

// COM hands an unsigned 32-bit property over as a signed VT_I4; the CIM
// type is what tells the conversion it is unsigned.
TEST_F(WmiContract, AnUnsigned32PropertyComesAsI4WithItsCimType) {
  const auto rows =
      service_->exec_query("SELECT NumberOfCores FROM Win32_Processor");
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  ASSERT_FALSE(rows->empty());
  const RawProperty* cores = property(rows->front(), "NumberOfCores");
  ASSERT_NE(cores, nullptr);
  EXPECT_EQ(cores->cim_type, cim::kUint32);
  EXPECT_EQ(cores->value.type, VariantType::kI4);
  EXPECT_GT(cores->value.signed_value, 0);
}

// 64-bit integers travel as text.
TEST_F(WmiContract, AnUnsigned64PropertyComesAsText) {
  const auto rows = service_->exec_query(
      "SELECT TotalVisibleMemorySize FROM Win32_OperatingSystem");
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  const RawProperty* total = property(rows->front(), "TotalVisibleMemorySize");
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->cim_type, cim::kUint64);
  EXPECT_EQ(total->value.type, VariantType::kBstr);
  EXPECT_EQ(total->value.text.find_first_not_of("0123456789"),
            std::string::npos)
      << total->value.text;
}

TEST_F(WmiContract, AnUnknownClassFailsTheQuery) {
  EXPECT_FALSE(
      service_->exec_query("SELECT Name FROM Win32_QuilmorMissing").ok());
}

TEST_F(WmiContract, AWhereClauseThatMatchesNothingGivesNoRows) {
  const auto rows = service_->exec_query(
      "SELECT Name FROM Win32_Processor WHERE Name = 'quilmor no such cpu'");
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  EXPECT_TRUE(rows->empty());
}

// An array property carries its element type with the array flag, whether
// it holds elements or is null (an adapter without addresses).
TEST_F(WmiContract, AStringArrayPropertyIsAnArrayOfBstrOfCimTypeStringArray) {
  const auto rows = service_->exec_query(
      "SELECT Description, IPAddress FROM Win32_NetworkAdapterConfiguration");
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  std::size_t arrays = 0;
  for (const RawRow& row : *rows) {
    const RawProperty* addresses = property(row, "IPAddress");
    ASSERT_NE(addresses, nullptr);
    EXPECT_EQ(addresses->cim_type, cim::kString | cim::kArrayFlag);
    if (addresses->value.type == VariantType::kNull) continue;
    ASSERT_EQ(addresses->value.type, VariantType::kArray);
    ++arrays;
    EXPECT_FALSE(addresses->value.elements.empty());
    for (const RawVariant& element : addresses->value.elements) {
      EXPECT_EQ(element.type, VariantType::kBstr);
      EXPECT_FALSE(element.text.empty());
    }
  }
  EXPECT_GT(arrays, 0u) << backend_->name() << ": no adapter with addresses";
}

// IPSubnet holds one entry per entry of IPAddress, in the same order: a
// dotted mask for an IPv4 address, a prefix length for an IPv6 one. Two
// arrays that stay paired element by element keep their order.
TEST_F(WmiContract, StringArraysKeepTheirElementOrder) {
  const auto rows = service_->exec_query(
      "SELECT IPAddress, IPSubnet FROM Win32_NetworkAdapterConfiguration");
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  std::size_t mixed = 0;  // rows with both kinds of address
  for (const RawRow& row : *rows) {
    const RawProperty* addresses = property(row, "IPAddress");
    const RawProperty* subnets = property(row, "IPSubnet");
    ASSERT_NE(addresses, nullptr);
    ASSERT_NE(subnets, nullptr);
    if (addresses->value.type != VariantType::kArray) continue;
    ASSERT_EQ(subnets->value.type, VariantType::kArray);
    const auto& a = addresses->value.elements;
    const auto& s = subnets->value.elements;
    ASSERT_EQ(a.size(), s.size());
    bool v4 = false, v6 = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(is_ipv4(a[i].text), s[i].text.find('.') != std::string::npos)
          << a[i].text << " with " << s[i].text;
      (is_ipv4(a[i].text) ? v4 : v6) = true;
    }
    if (v4 && v6) ++mixed;
  }
  EXPECT_GT(mixed, 0u) << backend_->name()
                       << ": no adapter with IPv4 and IPv6 addresses";
}

TEST_F(WmiContract, ABooleanPropertyIsAVariantBoolOfCimTypeBoolean) {
  const auto rows =
      service_->exec_query("SELECT Name, AcceptStop FROM Win32_Service");
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  ASSERT_FALSE(rows->empty());
  for (const RawRow& row : *rows) {
    const RawProperty* accept_stop = property(row, "AcceptStop");
    ASSERT_NE(accept_stop, nullptr);
    EXPECT_EQ(accept_stop->cim_type, cim::kBoolean);
    ASSERT_EQ(accept_stop->value.type, VariantType::kBool);
    EXPECT_TRUE(accept_stop->value.bool_bits == 0xFFFF ||
                accept_stop->value.bool_bits == 0)
        << accept_stop->value.bool_bits;
  }
}

// "= True" and "= False" pick the rows by the boolean's value; between them
// they give every row, none twice.
TEST_F(WmiContract, WhereABooleanIsTrueOrFalseSplitsTheRows) {
  const auto all =
      service_->exec_query("SELECT Name, AcceptStop FROM Win32_Service");
  const auto yes = service_->exec_query(
      "SELECT Name, AcceptStop FROM Win32_Service WHERE AcceptStop = True");
  const auto no = service_->exec_query(
      "SELECT Name, AcceptStop FROM Win32_Service WHERE AcceptStop = False");
  ASSERT_TRUE(all.ok()) << all.error().message;
  ASSERT_TRUE(yes.ok()) << yes.error().message;
  ASSERT_TRUE(no.ok()) << no.error().message;
  EXPECT_FALSE(yes->empty());
  EXPECT_FALSE(no->empty());
  for (const RawRow& row : *yes) {
    EXPECT_EQ(boolean(property(row, "AcceptStop")), true);
  }
  for (const RawRow& row : *no) {
    EXPECT_EQ(boolean(property(row, "AcceptStop")), false);
  }
  std::vector<std::string> both = texts(*yes, "Name");
  const std::vector<std::string> refusing = texts(*no, "Name");
  both.insert(both.end(), refusing.begin(), refusing.end());
  EXPECT_EQ(sorted(both), sorted(texts(*all, "Name")));
}

// The network collector's query: the condition's property need not be
// selected, and an adapter that is not IP-enabled is left out.
TEST_F(WmiContract, WhereIpEnabledIsTrueKeepsTheEnabledAdapters) {
  const auto all = service_->exec_query(
      "SELECT Description, IPEnabled FROM Win32_NetworkAdapterConfiguration");
  const auto enabled = service_->exec_query(
      "SELECT Description, MACAddress, IPAddress, DHCPEnabled FROM "
      "Win32_NetworkAdapterConfiguration WHERE IPEnabled = True");
  ASSERT_TRUE(all.ok()) << all.error().message;
  ASSERT_TRUE(enabled.ok()) << enabled.error().message;
  std::vector<std::string> expected;
  for (const RawRow& row : *all) {
    const RawProperty* description = property(row, "Description");
    ASSERT_NE(description, nullptr);
    if (boolean(property(row, "IPEnabled")) == true) {
      expected.push_back(description->value.text);
    }
  }
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(texts(*enabled, "Description"), expected);
  for (const RawRow& row : *enabled) {
    EXPECT_EQ(property(row, "IPEnabled"), nullptr) << "not selected";
    const RawProperty* dhcp = property(row, "DHCPEnabled");
    ASSERT_NE(dhcp, nullptr);
    EXPECT_EQ(dhcp->cim_type, cim::kBoolean);
    EXPECT_TRUE(boolean(dhcp).has_value());
  }
}

// LIKE, OR and AND against service names every backend has. WQL binds AND
// tighter than OR; LIKE ignores letter case, % is any run of characters
// (none too), _ exactly one character.
struct WhereCase {
  const char* label;
  const char* condition;
  std::vector<std::string> names;  // sorted
};

// A failing case names its condition rather than its bytes.
void PrintTo(const WhereCase& c, std::ostream* out) { *out << c.condition; }

class WmiWhereContract : public WmiContract,
                         public ::testing::WithParamInterface<WhereCase> {};

TEST_P(WmiWhereContract, SelectsTheNamedServices) {
  const WhereCase& c = GetParam();
  const auto rows = service_->exec_query(
      std::string("SELECT Name FROM Win32_Service WHERE ") + c.condition);
  ASSERT_TRUE(rows.ok()) << c.condition << ": " << rows.error().message;
  EXPECT_EQ(sorted(texts(*rows, "Name")), c.names) << c.condition;
}

const WhereCase kLikeCases[] = {
    {"PercentAtTheEnd", "Name LIKE 'Plug%'", {"PlugPlay"}},
    {"PercentAtTheStart", "Name LIKE '%mgmt'", {"Winmgmt"}},
    {"PercentMatchesNothing", "Name LIKE 'PlugPlay%'", {"PlugPlay"}},
    {"TwoPercentsAnyCase", "Name LIKE 'sp%l%R'", {"Spooler"}},
    {"NoWildcardIsTheWholeText", "Name LIKE 'RpcS'", {}},
    {"UnderscoreAtTheEnd", "Name LIKE 'RpcS_'", {"RpcSs"}},
    {"UnderscoreInsideAnyCase", "Name LIKE 'w_NMGMT'", {"Winmgmt"}},
    {"UnderscoreIsNeverEmpty", "Name LIKE 'RpcSs_'", {}},
    {"UnderscoreIsOneCharacter", "Name LIKE '_inmgmt_'", {}},
};

const WhereCase kOrCases[] = {
    {"OrOfEqualities",
     "Name = 'PlugPlay' OR Name = 'RpcSs'",
     {"PlugPlay", "RpcSs"}},
    {"OrOfLikes",
     "Name LIKE 'Plug%' OR Name LIKE 'winm%'",
     {"PlugPlay", "Winmgmt"}},
    {"AndBindsTighterOnTheRight",
     "Name = 'PlugPlay' OR Name = 'RpcSs' AND Name = 'Winmgmt'",
     {"PlugPlay"}},
    {"AndBindsTighterOnTheLeft",
     "Name = 'RpcSs' AND Name = 'Winmgmt' OR Name = 'PlugPlay'",
     {"PlugPlay"}},
    {"ParenthesesGroupTheOr",
     "(Name = 'PlugPlay' OR Name = 'RpcSs') AND Name LIKE 'R%'",
     {"RpcSs"}},
};

std::string case_label(const ::testing::TestParamInfo<WhereCase>& info) {
  return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Like, WmiWhereContract,
                         ::testing::ValuesIn(kLikeCases), case_label);
INSTANTIATE_TEST_SUITE_P(Or, WmiWhereContract, ::testing::ValuesIn(kOrCases),
                         case_label);

}  // namespace
}  // namespace quilmor::contract
