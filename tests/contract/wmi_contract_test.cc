// WMI port: connecting, failing queries, and the CIM type and raw variant
// of each property as COM delivers them.
#include <gtest/gtest.h>

#include <algorithm>

#include "contract/backend.h"

namespace quilmor::contract {
namespace {

const RawProperty* property(const RawRow& row, const std::string& name) {
  const auto it =
      std::find_if(row.begin(), row.end(),
                   [&](const RawProperty& p) { return p.name == name; });
  return it == row.end() ? nullptr : &*it;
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

}  // namespace
}  // namespace quilmor::contract
