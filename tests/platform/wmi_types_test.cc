/*
 * Checks the CIM type table from both directions. Each known type must be found by its number and
 * by its name in either letter case, and both lookups must return the same entry. The integer-only
 * lookup must succeed exactly for the types with a nonzero width. Unknown numbers, array-flagged
 * numbers and near-miss names must find nothing.
 */
#include "platform/wmi_types.h"

#include <gtest/gtest.h>

#include <string>

namespace quilmor {
namespace {

struct TypeCase {
  std::uint32_t number;
  const char* name;
  // Zero marks a type that is not an integer; nonzero is its width in bits.
  unsigned integer_bits;
  bool is_signed;
};

// Every CIM type the agent meets, found by its number and by its name (in
// any letter case), with the width and sign of the integer types.
TEST(CimTypesTest, EachTypeIsFoundByNumberAndByName) {
  const TypeCase cases[] = {
      {cim::kSint8, "sint8", 8, true},
      {cim::kUint8, "uint8", 8, false},
      {cim::kSint16, "sint16", 16, true},
      {cim::kUint16, "uint16", 16, false},
      {cim::kSint32, "sint32", 32, true},
      {cim::kUint32, "uint32", 32, false},
      {cim::kSint64, "sint64", 64, true},
      {cim::kUint64, "uint64", 64, false},
      {cim::kReal32, "real32", 0, false},
      {cim::kReal64, "real64", 0, false},
      {cim::kString, "string", 0, false},
      {cim::kBoolean, "boolean", 0, false},
      {cim::kObject, "object", 0, false},
      {cim::kDatetime, "datetime", 0, false},
      {cim::kChar16, "char16", 0, false},
      {cim::kReference, "reference", 0, false},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CimType* by_number = find_cim_type(c.number);
    ASSERT_NE(by_number, nullptr);
    EXPECT_EQ(std::string(by_number->name), c.name);
    EXPECT_EQ(by_number->integer_bits, c.integer_bits);
    EXPECT_EQ(by_number->is_signed, c.is_signed);
    std::string upper = c.name;
    // Upper-cases ASCII letters by hand so the lookup is probed with a spelling that differs from
    // the stored one.
    for (char& ch : upper) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    // The pointers are compared, so the name lookup must return the very same table entry as the
    // number lookup.
    EXPECT_EQ(find_cim_type_named(c.name), by_number);
    EXPECT_EQ(find_cim_type_named(upper), by_number);
    EXPECT_EQ(find_cim_integer_type(c.number) != nullptr, c.integer_bits != 0);
  }
}

TEST(CimTypesTest, UnknownNumbersAndNamesAreAbsent) {
  for (const std::uint32_t number :
       {0u, 1u, 7u, 22u, cim::kUint16 | cim::kArrayFlag}) {
    EXPECT_EQ(find_cim_type(number), nullptr) << number;
    EXPECT_EQ(find_cim_integer_type(number), nullptr) << number;
  }
  // A prefix, an array suffix, another spelling and a trailing space all fail, so names must match
  // whole apart from letter case.
  for (const char* name : {"", "uint", "uint16[]", "int32", "uint16 "}) {
    EXPECT_EQ(find_cim_type_named(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace quilmor
