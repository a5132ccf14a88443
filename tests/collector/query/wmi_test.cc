/*
 * Tests for the WMI layer. convert_wmi_value maps a raw COM variant to a WmiValue under the
 * property's declared CIM type. wmi_query runs WQL through a WmiService held by a WmiHandle and
 * converts every property of every row, and the accessors read typed fields from a converted row.
 * The helpers build RawVariants by setting only the field their variant type uses, and FakeService
 * returns fixed rows while keeping the last WQL string. Results are compared through describe,
 * which turns a value into text and a failed result into "fails".
 */
#include "collector/query/wmi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "support/test_text.h"

namespace quilmor {
namespace {

using Kind = WmiValue::Kind;

using testing::describe;

// Lets the case table compare failures and values alike as a single string.
std::string describe(const Result<WmiValue>& result) {
  return result.ok() ? describe(*result) : "fails";
}

// Only the type is set; every other field keeps RawVariant's default.
RawVariant of(VariantType type) {
  RawVariant v;
  v.type = type;
  return v;
}

RawVariant bstr(std::string text) {
  RawVariant v = of(VariantType::kBstr);
  v.text = std::move(text);
  return v;
}

RawVariant signed_variant(VariantType type, std::int64_t value) {
  RawVariant v = of(type);
  v.signed_value = value;
  return v;
}

RawVariant unsigned_variant(VariantType type, std::uint64_t value) {
  RawVariant v = of(type);
  v.unsigned_value = value;
  return v;
}

RawVariant i1(std::int64_t value) {
  return signed_variant(VariantType::kI1, value);
}
RawVariant i2(std::int64_t value) {
  return signed_variant(VariantType::kI2, value);
}
RawVariant i4(std::int64_t value) {
  return signed_variant(VariantType::kI4, value);
}
RawVariant i8(std::int64_t value) {
  return signed_variant(VariantType::kI8, value);
}
RawVariant ui1(std::uint64_t value) {
  return unsigned_variant(VariantType::kUi1, value);
}
RawVariant ui4(std::uint64_t value) {
  return unsigned_variant(VariantType::kUi4, value);
}

RawVariant real(VariantType type, double value) {
  RawVariant v = of(type);
  v.real_value = value;
  return v;
}

// Holds the raw 16-bit pattern; the tests below show that only 0 and 0xFFFF convert.
RawVariant vbool(std::uint16_t bits) {
  RawVariant v = of(VariantType::kBool);
  v.bool_bits = bits;
  return v;
}

RawVariant array(std::vector<RawVariant> elements) {
  RawVariant v = of(VariantType::kArray);
  v.elements = std::move(elements);
  return v;
}

// Builds the CIM type of an array of the given element type.
constexpr std::uint32_t arr(std::uint32_t element_type) {
  return element_type | cim::kArrayFlag;
}

struct ConversionCase {
  const char* what;
  std::uint32_t cim_type;
  RawVariant variant;
  std::string expected;  // describe() of the value, or "fails"
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(WmiConversionTest, EveryVariantByItsCimType) {
  // The declared CIM type decides range checks and whether text is parsed as a number, but most
  // variants keep their own kind. A signed value reads "negative" only below zero, so i4(0) gives
  // "unsigned 0". An unsigned CIM type takes a signed variant's bits at its width: i4(-1) under
  // uint32 gives 2^32 - 1 = 4294967295, and under uint16 -1 becomes 65535, yet 65536 and -32769
  // fail because they fit neither the signed nor the unsigned 16-bit range.
  const ConversionCase cases[] = {
      // Empty and NULL, whatever the declared type.
      {"string VT_EMPTY", cim::kString, of(VariantType::kEmpty), "null"},
      {"uint32 VT_NULL", cim::kUint32, of(VariantType::kNull), "null"},
      {"object VT_NULL", cim::kObject, of(VariantType::kNull), "null"},

      // Text.
      {"string", cim::kString, bstr("Sistemas Andinos"),
       "text \"Sistemas Andinos\""},
      {"empty string", cim::kString, bstr(""), "text \"\""},
      {"datetime", cim::kDatetime, bstr("20230815000000.000000+000"),
       "text \"20230815000000.000000+000\""},

      // Signed integers: kind by sign.
      {"sint32 -5", cim::kSint32, i4(-5), "negative -5"},
      {"sint32 0", cim::kSint32, i4(0), "unsigned 0"},
      {"sint16 300", cim::kSint16, i2(300), "unsigned 300"},
      {"sint8 as VT_I2 -128", cim::kSint8, i2(-128), "negative -128"},
      {"sint8 as VT_I2 200 does not fit", cim::kSint8, i2(200), "fails"},
      {"sint32 as VT_UI4 above its range", cim::kSint32, ui4(2147483648u),
       "fails"},

      // Unsigned types delivered as signed variants take the bits.
      {"uint32 as VT_I4 -1", cim::kUint32, i4(-1), "unsigned 4294967295"},
      {"uint32 as VT_I4 INT32_MIN", cim::kUint32, i4(-2147483648LL),
       "unsigned 2147483648"},
      {"uint32 as VT_I4 7", cim::kUint32, i4(7), "unsigned 7"},
      {"uint16 as VT_I4 65535", cim::kUint16, i4(65535), "unsigned 65535"},
      {"uint16 as VT_I4 -1", cim::kUint16, i4(-1), "unsigned 65535"},
      {"uint16 as VT_I4 65536 does not fit", cim::kUint16, i4(65536), "fails"},
      {"uint16 as VT_I4 -32769 does not fit", cim::kUint16, i4(-32769),
       "fails"},
      {"uint8 as VT_I1 -1", cim::kUint8, i1(-1), "unsigned 255"},
      {"uint64 as VT_I8 -1", cim::kUint64, i8(-1),
       "unsigned 18446744073709551615"},
      {"uint8 VT_UI1 255", cim::kUint8, ui1(255), "unsigned 255"},
      {"uint32 VT_UI4 max", cim::kUint32, ui4(4294967295u),
       "unsigned 4294967295"},
      {"uint8 as VT_UI4 256 does not fit", cim::kUint8, ui4(256), "fails"},

      // Integer types delivered as text (WMI's form for 64-bit integers).
      {"uint64 text", cim::kUint64, bstr("8589934592"), "unsigned 8589934592"},
      {"uint64 text max", cim::kUint64, bstr("18446744073709551615"),
       "unsigned 18446744073709551615"},
      {"uint64 text leading zeros", cim::kUint64, bstr("007"), "unsigned 7"},
      {"uint64 text beyond 64 bits", cim::kUint64, bstr("18446744073709551616"),
       "fails"},
      {"uint64 text with letters", cim::kUint64, bstr("12abc"), "fails"},
      {"uint64 empty text", cim::kUint64, bstr(""), "fails"},
      {"uint64 text with a blank", cim::kUint64, bstr(" 5"), "fails"},
      {"uint64 text with a plus sign", cim::kUint64, bstr("+5"), "fails"},
      {"uint64 text negative", cim::kUint64, bstr("-1"), "fails"},
      {"uint32 text beyond 32 bits", cim::kUint32, bstr("4294967296"), "fails"},
      {"sint64 text negative", cim::kSint64, bstr("-5"), "negative -5"},
      {"sint64 text minimum", cim::kSint64, bstr("-9223372036854775808"),
       "negative -9223372036854775808"},
      {"sint64 text beyond its range", cim::kSint64,
       bstr("9223372036854775808"), "fails"},
      {"sint16 text", cim::kSint16, bstr("-300"), "negative -300"},

      // Other pairings follow the variant.
      {"string as VT_I4", cim::kString, i4(-7), "negative -7"},
      {"string as VT_UI4", cim::kString, ui4(7), "unsigned 7"},
      {"uint32 as VT_R8", cim::kUint32, real(VariantType::kR8, 3), "float 3"},
      {"real64 as VT_BSTR", cim::kReal64, bstr("1.5"), "text \"1.5\""},

      // char16 arrives as VT_I2 holding one UTF-16 unit.
      {"char16 VT_I2", cim::kChar16, i2(65), "text \"A\""},
      {"char16 VT_I2 accented", cim::kChar16, i2(0xE9), "text \"\xC3\xA9\""},
      {"char16 VT_I2 lone surrogate", cim::kChar16, i2(-10240),
       "text \"\xEF\xBF\xBD\""},
      {"char16 VT_BSTR", cim::kChar16, bstr("x"), "text \"x\""},

      // Reals; NaN and infinities are null.
      {"real64", cim::kReal64, real(VariantType::kR8, 1.5), "float 1.5"},
      {"real32 widened", cim::kReal32, real(VariantType::kR4, 0.25),
       "float 0.25"},
      {"real64 NaN", cim::kReal64, real(VariantType::kR8, kNaN), "null"},
      {"real32 NaN", cim::kReal32, real(VariantType::kR4, kNaN), "null"},
      {"real64 +inf", cim::kReal64, real(VariantType::kR8, kInf), "null"},
      {"real64 -inf", cim::kReal64, real(VariantType::kR8, -kInf), "null"},

      // VT_BOOL: only the two patterns COM defines.
      {"bool 0", cim::kBoolean, vbool(0), "false"},
      {"bool 0xFFFF", cim::kBoolean, vbool(0xFFFF), "true"},
      {"bool 1", cim::kBoolean, vbool(1), "fails"},
      {"bool 0x8000", cim::kBoolean, vbool(0x8000), "fails"},

      // Arrays, element by element with the element type.
      {"string[]", arr(cim::kString), array({bstr("a"), bstr("b")}),
       "list[text \"a\", text \"b\"]"},
      {"empty string[]", arr(cim::kString), array({}), "list[]"},
      {"string[] NULL", arr(cim::kString), of(VariantType::kNull), "null"},
      {"uint16[] as VT_I4 elements", arr(cim::kUint16), array({i4(-1), i4(80)}),
       "list[unsigned 65535, unsigned 80]"},
      {"uint64[] as text elements", arr(cim::kUint64),
       array({bstr("1"), bstr("2")}), "list[unsigned 1, unsigned 2]"},
      {"uint64[] with a text that is no number", arr(cim::kUint64),
       array({bstr("1"), bstr("x")}), "fails"},
      {"boolean[] with a stray pattern", arr(cim::kBoolean),
       array({vbool(0xFFFF), vbool(2)}), "fails"},
      {"object[]", arr(cim::kObject), array({of(VariantType::kUnknown)}),
       "fails"},
      {"real64[] with NaN", arr(cim::kReal64),
       array({real(VariantType::kR8, kNaN), real(VariantType::kR8, 2)}),
       "list[null, float 2]"},

      // Variants the agent cannot use.
      {"embedded object", cim::kObject, of(VariantType::kUnknown), "fails"},
      {"VT_DISPATCH", cim::kObject, of(VariantType::kDispatch), "fails"},
      {"VT_CY", cim::kSint64, signed_variant(VariantType::kCy, 10000), "fails"},
      {"VT_ERROR", cim::kUint32, signed_variant(VariantType::kError, 0),
       "fails"},
      {"nested VT_VARIANT", cim::kString, of(VariantType::kVariant), "fails"},
  };
  // Integer text must be plain decimal digits, with a leading minus only for signed types, and
  // must fit the declared width. For char16, i2(-10240) is the 16-bit pattern 0xD800, an unpaired
  // high surrogate, so it becomes U+FFFD. A NaN or infinite real becomes null even inside an
  // array, whereas one failing element fails the whole array.
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(describe(convert_wmi_value(c.cim_type, c.variant)), c.expected)
        << c.what;
  }
}

// Hands out the rows it holds and keeps the WQL it was given.
class FakeService : public WmiService {
 public:
  // Result holds either rows or an error, so one class serves both the success and the failure
  // tests.
  explicit FakeService(Result<std::vector<RawRow>> rows)
      : rows_(std::move(rows)) {}
  Result<std::vector<RawRow>> exec_query(std::string_view wql) override {
    *last_query_ = std::string(wql);
    // Copies the rows, so every call returns the same answer.
    return rows_;
  }
  std::shared_ptr<std::string> last_query() const { return last_query_; }

 private:
  Result<std::vector<RawRow>> rows_;
  // Written through a shared pointer, so a test that took last_query() can still read it after the
  // service is moved into a WmiHandle.
  std::shared_ptr<std::string> last_query_ = std::make_shared<std::string>();
};

TEST(WmiQueryTest, ConvertsEveryPropertyOfEveryRowInOrder) {
  std::vector<RawRow> raw = {
      {{"Name", cim::kString, bstr("Disk 0")},
       {"Size", cim::kUint64, bstr("512110190592")},
       {"Index", cim::kUint32, i4(0)}},
      {{"Name", cim::kString, bstr("Disk 1")},
       {"Size", cim::kUint64, of(VariantType::kNull)},
       {"Index", cim::kUint32, i4(1)}},
  };
  auto service = std::make_unique<FakeService>(raw);
  // Taken before the move, because the service cannot be reached once WmiHandle owns it.
  const auto seen = service->last_query();
  WmiHandle wmi(std::move(service));

  const auto rows =
      wmi_query(wmi, "SELECT Name, Size, Index FROM Win32_DiskDrive");
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  // The WQL reaches the service unchanged.
  EXPECT_EQ(*seen, "SELECT Name, Size, Index FROM Win32_DiskDrive");
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(wmi_text((*rows)[0], "Name"), "Disk 0");
  EXPECT_EQ(wmi_u64((*rows)[0], "Size"), 512110190592u);
  EXPECT_EQ(wmi_u64((*rows)[0], "Index"), 0u);
  EXPECT_EQ(wmi_text((*rows)[1], "Name"), "Disk 1");
  // A NULL variant stays in the row as a null value rather than being dropped.
  EXPECT_EQ(describe((*rows)[1].at("Size")), "null");
  EXPECT_EQ(wmi_u64((*rows)[1], "Index"), 1u);
}

TEST(WmiQueryTest, OneBadPropertyFailsTheWholeQuery) {
  const std::pair<const char*, RawVariant> bad_values[] = {
      {"embedded object", of(VariantType::kUnknown)},
      {"stray VT_BOOL pattern", vbool(1)},
  };
  for (const auto& [what, bad] : bad_values) {
    std::vector<RawRow> raw = {
        {{"Name", cim::kString, bstr("first")}},
        {{"Name", cim::kString, bstr("second")}, {"Extra", cim::kObject, bad}},
        {{"Name", cim::kString, bstr("third")}},
    };
    // The bad property sits in the middle row, between two good ones.
    WmiHandle wmi(std::make_unique<FakeService>(raw));
    const auto rows = wmi_query(wmi, "SELECT * FROM X");
    // The good rows are not returned on their own: the whole result is an error.
    ASSERT_FALSE(rows.ok()) << what;
    EXPECT_NE(rows.error().message.find("Extra"), std::string::npos)
        << what << ": " << rows.error().message;
  }
}

TEST(WmiQueryTest, ServiceFailureAndNoRows) {
  WmiHandle failing(std::make_unique<FakeService>(
      Error{ErrorKind::kNotFound, "invalid class Win32_Nothing"}));
  const auto failed = wmi_query(failing, "SELECT a FROM Win32_Nothing");
  ASSERT_FALSE(failed.ok());
  // The service's error kind comes back unchanged.
  EXPECT_EQ(failed.error().kind, ErrorKind::kNotFound);

  WmiHandle empty(std::make_unique<FakeService>(std::vector<RawRow>{}));
  const auto none = wmi_query(empty, "SELECT a FROM Win32_Empty");
  ASSERT_TRUE(none.ok());
  // No rows is success with an empty list, not an error.
  EXPECT_TRUE(none->empty());
}

TEST(WmiAccessorTest, EachAccessorAnswersOnlyForItsKind) {
  WmiRow row;
  // Converts through convert_wmi_value, so the accessor cases start from real WmiValues.
  const auto put = [&](const char* name, std::uint32_t type, RawVariant v) {
    auto value = convert_wmi_value(type, v);
    ASSERT_TRUE(value.ok()) << name;
    row[name] = *value;
  };
  put("Caption", cim::kString, bstr("abc"));
  put("Count", cim::kUint32, i4(5));
  put("Offset", cim::kSint32, i4(-5));
  put("Enabled", cim::kBoolean, vbool(0xFFFF));
  put("Ratio", cim::kReal64, real(VariantType::kR8, 2.5));
  put("Nothing", cim::kString, of(VariantType::kNull));
  put("Names", arr(cim::kString), array({bstr("x")}));

  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::uint64_t> u64;
    std::optional<bool> boolean;
  };
  // wmi_text answers only for text, wmi_u64 only for unsigned integers and wmi_bool only for
  // booleans. Negatives, reals, nulls, lists, absent names and names differing only in case give
  // nothing from all three.
  const Case cases[] = {
      {"Caption", "abc", std::nullopt, std::nullopt},
      {"Count", std::nullopt, 5u, std::nullopt},
      {"Offset", std::nullopt, std::nullopt, std::nullopt},
      {"Enabled", std::nullopt, std::nullopt, true},
      {"Ratio", std::nullopt, std::nullopt, std::nullopt},
      {"Nothing", std::nullopt, std::nullopt, std::nullopt},
      {"Names", std::nullopt, std::nullopt, std::nullopt},
      {"Missing", std::nullopt, std::nullopt, std::nullopt},
      {"caption", std::nullopt, std::nullopt, std::nullopt},  // names are exact
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wmi_text(row, c.name), c.text) << c.name;
    EXPECT_EQ(wmi_u64(row, c.name), c.u64) << c.name;
    EXPECT_EQ(wmi_bool(row, c.name), c.boolean) << c.name;
  }
}

}  // namespace
}  // namespace quilmor
