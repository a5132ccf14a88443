// A WMI class file: a refused file names its line; an accepted one answers
// its queries, whose rows hold the properties asked for, and IS NULL and
// IS NOT NULL split the instances between them.
#include <cstdint>
#include <string>

#include "collector/query/wmi.h"
#include "common/text.h"
#include "fuzz_support.h"
#include "platform/sim/posix_ports.h"
#include "platform/sim/sim_wmi.h"
#include "platform/sim/wql.h"

using namespace quilmor;

namespace {

// Only names of 1 to 64 ASCII letters, digits or underscores are accepted, not starting with a
// digit and equal to no keyword in any case. Only such names are spliced unquoted into WQL text;
// any other name ends the run after the SELECT * checks.
bool is_plain_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || (name[0] >= '0' && name[0] <= '9'))
    return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  // Keywords cannot be property names in a query.
  for (const char* keyword : {"SELECT", "FROM", "WHERE", "AND", "OR", "NOT",
                              "IS", "NULL", "LIKE", "TRUE", "FALSE"}) {
    if (ascii_iequals(name, keyword)) return false;
  }
  return true;
}

// Checks recursively that a converted value keeps its invariants: texts are valid UTF-8, kNegative
// is strictly below zero, and each list element is checked the same way. Other kinds have nothing
// to check here.
void check_value(const WmiValue& value) {
  switch (value.kind) {
    case WmiValue::Kind::kText:
      FUZZ_REQUIRE(is_valid_utf8(value.text), "a text of invalid UTF-8");
      break;
    case WmiValue::Kind::kNegative:
      FUZZ_REQUIRE(value.negative_value < 0, "kNegative of zero or more");
      break;
    case WmiValue::Kind::kList:
      for (const WmiValue& element : value.list) check_value(element);
      break;
    default:
      break;
  }
}

// A failed query fails the run. Unless only_property is empty, every returned property must equal
// it, ignoring ASCII case. Returns the number of rows.
std::size_t count_rows(WmiHandle& wmi, const std::string& wql,
                       std::string_view only_property) {
  const auto rows = wmi_query(wmi, wql);
  FUZZ_REQUIRE(rows.ok(), wql + " failed: " + rows.error().message);
  for (const WmiRow& row : *rows) {
    for (const auto& [name, value] : row) {
      FUZZ_REQUIRE(only_property.empty() || ascii_iequals(name, only_property),
                   wql + " gave the property " + name);
    }
  }
  return rows->size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string& root = fuzz::scratch_folder();
  const std::string file = root + "/wmi/ROOT/CIMV2/Fuzz_Class.json";
  // Each input overwrites the same class file in the ROOT/CIMV2 folder under the scratch root, and
  // the simulated WMI is then loaded from that root.
  fuzz::write_file(file, fuzz::as_text(data, size));
  // These are static, so they are built once and outlive every run. limits is constructed from
  // env, so env must live at least as long.
  static sim::PosixEnvironment env;
  static const WaitLimitSource limits(env);
  auto wmi = sim::load_sim_wmi(root, limits);
  // A refused file must fail as kInvalid, with a message that names a line of the file.
  if (!wmi) {
    FUZZ_REQUIRE(wmi.error().kind == ErrorKind::kInvalid,
                 "a refused class file is not kInvalid");
    FUZZ_REQUIRE(fuzz::names_a_line(wmi.error().message, file),
                 "the error names no line: " + wmi.error().message);
    return 0;
  }
  auto service = wmi.value()->connect("ROOT\\CIMV2");
  FUZZ_REQUIRE(service != nullptr, "ROOT\\CIMV2 does not connect");
  WmiHandle handle(std::move(service));
  const auto all = wmi_query(handle, "SELECT * FROM Fuzz_Class");
  // A value the conversion refuses fails the whole query, as on Windows.
  if (!all) return 0;
  // Every property name and value in every row must be well-formed before any narrower query is
  // tried.
  for (const WmiRow& row : *all) {
    for (const auto& [name, value] : row) {
      FUZZ_REQUIRE(is_valid_utf8(name), "a property name of invalid UTF-8");
      check_value(value);
    }
  }
  // The first property of the first row is the one queried. With no rows, or no properties, there
  // is nothing to select.
  if (all->empty() || all->front().empty()) return 0;
  const std::string property = all->front().begin()->first;
  if (!is_plain_name(property)) return 0;
  const std::string select = "SELECT " + property + " FROM Fuzz_Class";
  // Selecting that one property must return as many rows as SELECT *, each holding only that
  // property.
  const std::size_t total = count_rows(handle, select, property);
  FUZZ_REQUIRE(total == all->size(), select + " lost rows");
  const std::size_t nulls =
      count_rows(handle, select + " WHERE " + property + " IS NULL", property);
  const std::size_t others = count_rows(
      handle, select + " WHERE " + property + " IS NOT NULL", property);
  // Each instance falls into exactly one of the two filters. For example, 5 rows split as 2 null
  // and 3 not null.
  FUZZ_REQUIRE(nulls + others == total,
               "IS NULL and IS NOT NULL do not split the instances");
  return 0;
}
