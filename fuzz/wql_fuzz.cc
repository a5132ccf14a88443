// The WQL subset: any text parses or fails as kInvalid; a condition and
// NOT (condition) never match the same instance; a SELECT list selects
// exactly the properties it names.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/text.h"
#include "fuzz_support.h"
#include "platform/sim/wql.h"

using namespace quilmor;
using sim::WqlQuery;

namespace {

// The fixed names make the rows and select lists often name the same properties; random names
// cover everything else.
constexpr const char* kNames[] = {"Name", "Size", "Flag", "Tags", "Caption"};
constexpr std::uint32_t kCimTypes[] = {
    cim::kString, cim::kUint64, cim::kSint64, cim::kBoolean,
    cim::kReal64, cim::kUint32, cim::kObject, cim::kString | cim::kArrayFlag};

// Top-level values use kinds 0 to 8, where 7 is kUnknown and 8 an array. Elements use only kinds 0
// to 6, so arrays never nest and never hold kUnknown.
RawVariant make_variant(FuzzedDataProvider& in, bool element) {
  RawVariant v;
  const int kind = in.ConsumeIntegralInRange<int>(0, element ? 6 : 8);
  switch (kind) {
    case 0:
      v.type = VariantType::kNull;
      break;
    case 1:
      v.type = VariantType::kBstr;
      v.text = in.ConsumeRandomLengthString(32);
      break;
    case 2:
      v.type = VariantType::kUi8;
      v.unsigned_value = in.ConsumeIntegral<std::uint64_t>();
      break;
    case 3:
      v.type = VariantType::kI8;
      v.signed_value = in.ConsumeIntegral<std::int64_t>();
      break;
    case 4:
      v.type = VariantType::kBool;
      // Only the two canonical patterns, all ones or zero, are produced.
      v.bool_bits = in.ConsumeBool() ? 0xFFFF : 0;
      break;
    case 5:
      v.type = VariantType::kR8;
      v.real_value = in.ConsumeFloatingPoint<double>();
      break;
    case 6:
      v.type = VariantType::kI4;
      v.signed_value = in.ConsumeIntegral<std::int32_t>();
      break;
    case 7:
      v.type = VariantType::kUnknown;
      break;
    default: {
      v.type = VariantType::kArray;
      const int count = in.ConsumeIntegralInRange<int>(0, 3);
      for (int k = 0; k < count; ++k)
        v.elements.push_back(make_variant(in, true));
    }
  }
  return v;
}

// Builds a row of 0 to 5 properties. Names may repeat, and neither the name nor the value has to
// fit the CIM type chosen for it.
RawRow make_row(FuzzedDataProvider& in) {
  RawRow row;
  const int count = in.ConsumeIntegralInRange<int>(0, 5);
  for (int k = 0; k < count; ++k) {
    RawProperty p;
    p.name = in.ConsumeBool() ? std::string(in.PickValueInArray(kNames))
                              : in.ConsumeRandomLengthString(12);
    p.cim_type = in.PickValueInArray(kCimTypes);
    p.value = make_variant(in, false);
    row.push_back(std::move(p));
  }
  return row;
}

// Accepts only ASCII letters, digits and underscores, not starting with a digit and equal to no
// keyword in any case. Any other name ends check_select_list before a query is built.
bool is_plain_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  for (const char* keyword : {"SELECT", "FROM", "WHERE", "AND", "OR", "NOT",
                              "IS", "NULL", "LIKE", "TRUE", "FALSE"}) {
    if (ascii_iequals(name, keyword)) return false;
  }
  return true;
}

// The condition is parsed behind a fixed SELECT * FROM Fuzz WHERE. A refused condition must fail
// as kInvalid, and an accepted one must not change the class name.
void check_condition(const std::string& condition,
                     const std::vector<RawRow>& rows) {
  const std::string head = "SELECT * FROM Fuzz WHERE ";
  const auto query = WqlQuery::parse(head + condition);
  if (!query) {
    FUZZ_REQUIRE(query.error().kind == ErrorKind::kInvalid,
                 "a refused query is not kInvalid");
    return;
  }
  FUZZ_REQUIRE(ascii_iequals(query->class_name(), "Fuzz"),
               "the class became " + query->class_name());
  // One more level of nesting may pass the depth limit.
  const auto negated = WqlQuery::parse(head + "NOT (" + condition + ")");
  // When only the wrapped form is refused, the refusal must be the depth limit ("too deeply"). Any
  // other refusal fails the run.
  if (!negated) {
    FUZZ_REQUIRE(contains(negated.error().message, "too deeply"),
                 "NOT (" + condition + ") refused: " + negated.error().message);
    return;
  }
  // Exactly one of the condition and its negation must match each row. So a row the condition does
  // not match, NULL values included, must match NOT (condition).
  for (const RawRow& row : rows) {
    FUZZ_REQUIRE(query->matches(row) != negated->matches(row),
                 "a condition and its negation agree: " + condition);
  }
}

// Builds a SELECT of 1 to 4 names. A name that is not plain abandons the check before anything is
// parsed.
void check_select_list(FuzzedDataProvider& in,
                       const std::vector<RawRow>& rows) {
  std::vector<std::string> names;
  const int count = in.ConsumeIntegralInRange<int>(1, 4);
  for (int k = 0; k < count; ++k) {
    std::string name = in.ConsumeBool()
                           ? std::string(in.PickValueInArray(kNames))
                           : in.ConsumeRandomLengthString(10);
    if (!is_plain_name(name)) return;
    names.push_back(std::move(name));
  }
  // Duplicate names are allowed, as in "SELECT Name, Name FROM Fuzz".
  std::string text = "SELECT " + join(names, ", ") + " FROM Fuzz";
  const auto query = WqlQuery::parse(text);
  FUZZ_REQUIRE(query.ok(), text + " refused: " +
                               (query ? std::string() : query.error().message));
  FUZZ_REQUIRE(!query->selects_all(), text + " selects all");
  for (const std::string& name : names) {
    std::string upper = name;
    // Lower-case ASCII letters are raised by 32, so the query must select each name in both its
    // own case and upper case, for example "Caption" and "CAPTION".
    for (char& c : upper)
      c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    FUZZ_REQUIRE(query->selects(name) && query->selects(upper),
                 text + " does not select " + name);
  }
  // Each fixed name and each property name from the rows must be selected exactly when it equals a
  // listed name, ignoring ASCII case.
  std::vector<std::string> others(std::begin(kNames), std::end(kNames));
  for (const RawRow& row : rows)
    for (const RawProperty& p : row) others.push_back(p.name);
  for (const std::string& other : others) {
    bool named = false;
    for (const std::string& name : names) named |= ascii_iequals(name, other);
    FUZZ_REQUIRE(query->selects(other) == named,
                 text + (named ? " does not select " : " selects ") + other);
  }
  // With no WHERE clause, every row must match.
  for (const RawRow& row : rows) {
    FUZZ_REQUIRE(query->matches(row), "no WHERE, yet a row does not match");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The remaining input first feeds the rows and then, inside check_select_list, the select list,
  // so the same text is tried both as a whole query and as a WHERE condition.
  const std::string text = in.ConsumeRandomLengthString(512);
  std::vector<RawRow> rows;
  const int row_count = in.ConsumeIntegralInRange<int>(0, 3);
  for (int k = 0; k < row_count; ++k) rows.push_back(make_row(in));

  // The text as a whole query.
  if (const auto query = WqlQuery::parse(text)) {
    // The results are discarded; these calls only have to complete for any query that parses.
    for (const RawRow& row : rows) (void)query->matches(row);
    (void)query->selects("Name");
  } else {
    FUZZ_REQUIRE(query.error().kind == ErrorKind::kInvalid,
                 "a refused query is not kInvalid");
  }
  check_condition(text, rows);
  check_select_list(in, rows);
  return 0;
}
