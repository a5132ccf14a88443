/*
 * Answers WQL queries against the loaded simulated classes. SimWmi wraps each namespace's classes
 * in a shared const map. connect() turns the requested path into its lower-case backslash key and
 * hands out a SimWmiService that shares that map and the wait limits. exec_query parses the WQL
 * and looks up the class by its lower-case name. It then either waits the row limit for a stalling
 * class, or filters instances by the query's match test and copies the wanted properties into each
 * row.
 */
#include "platform/sim/sim_wmi_service.h"

#include <memory>
#include <thread>
#include <utility>

#include "common/text.h"
#include "platform/sim/wql.h"

namespace quilmor::sim {
namespace {

// Used only for SELECT *; names match regardless of ASCII case, so "pscomputername" is dropped as
// well.
bool is_wrapper_member(std::string_view name) {
  static constexpr std::string_view kWrapperMembers[] = {
      "PSComputerName",
      "Scope",
      "Path",
      "Options",
      "ClassPath",
      "Properties",
      "SystemProperties",
      "Qualifiers",
      "Site",
      "Container",
      "CimClass",
      "CimInstanceProperties",
      "CimSystemProperties"};
  for (std::string_view member : kWrapperMembers) {
    if (ascii_iequals(member, name)) return true;
  }
  return false;
}

class SimWmiService : public WmiService {
 public:
  SimWmiService(std::shared_ptr<const SimNamespace> classes,
                const WaitLimitSource& limits)
      : classes_(std::move(classes)), limits_(limits) {}

  Result<std::vector<RawRow>> exec_query(std::string_view wql) override {
    auto query = WqlQuery::parse(wql);
    if (!query) return query.error();
    const auto found = classes_->find(ascii_lower(query->class_name()));
    if (found == classes_->end()) {
      return Error{ErrorKind::kNotFound,
                   "invalid class " + query->class_name()};
    }
    // The stall check runs after the class lookup, so an unknown class still fails at once with
    // kNotFound.
    if (found->second.stalls) {
      // A provider that never delivers its first row: the wait for it is
      // all the agent gets, and then the query fails as on Windows.
      std::this_thread::sleep_for(limits_.current().wmi_row);
      return Error{ErrorKind::kIo, "WBEM_S_TIMEDOUT waiting for a row of " +
                                       query->class_name()};
    }
    std::vector<RawRow> rows;
    for (const RawRow& instance : found->second.instances) {
      if (!query->matches(instance)) continue;
      RawRow row;
      for (const RawProperty& property : instance) {
        // A property named explicitly is kept even when it is a wrapper member; only SELECT *
        // drops those.
        const bool wanted = query->selects_all()
                                ? !is_wrapper_member(property.name)
                                : query->selects(property.name);
        if (wanted) row.push_back(property);
      }
      // The row is pushed even when empty, e.g. for an instance with none of the selected
      // properties.
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  std::shared_ptr<const SimNamespace> classes_;
  const WaitLimitSource& limits_;
};

}  // namespace

SimWmi::SimWmi(SimNamespaces namespaces, const WaitLimitSource& limits)
    : limits_(limits) {
  // Each namespace moves into a shared const map, so every service that connect() gives shares it
  // without copying.
  for (auto& [key, classes] : namespaces) {
    namespaces_.emplace(
        key, std::make_shared<const SimNamespace>(std::move(classes)));
  }
}

std::unique_ptr<WmiService> SimWmi::connect(std::string_view wmi_namespace) {
  std::string key;
  std::size_t start = 0;
  // `<=` lets the part after the last separator be read: "ROOT/CimV2" becomes "root\cimv2". An
  // empty string, or a doubled or trailing separator, hits an empty part and yields nullptr.
  while (start <= wmi_namespace.size()) {
    std::size_t end = wmi_namespace.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = wmi_namespace.size();
    if (end == start) return nullptr;  // empty part
    if (!key.empty()) key.push_back('\\');
    key += ascii_lower(wmi_namespace.substr(start, end - start));
    start = end + 1;
  }
  const auto found = namespaces_.find(key);
  if (found == namespaces_.end()) return nullptr;
  return std::make_unique<SimWmiService>(found->second, limits_);
}

}  // namespace quilmor::sim
