/*
 * Compares two item lists key by key. group gathers each side's values per key and sorts them.
 * diff_items walks both sorted maps together, like a merge, and emits a line for each key found on
 * one side only or whose value lists differ.
 */
#include "console/snapshot_diff.h"

#include <algorithm>
#include <map>

namespace quilmor::console {
namespace {

using Grouped = std::map<std::string, std::vector<std::string>>;

Grouped group(const std::vector<DiffItem>& items) {
  Grouped grouped;
  // Duplicate values under one key are kept. The sort makes the input order irrelevant.
  for (const DiffItem& item : items) grouped[item.key].push_back(item.value);
  for (auto& [key, values] : grouped) std::sort(values.begin(), values.end());
  return grouped;
}

std::string joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) {
    if (!text.empty()) text += ", ";
    text += value;
  }
  return text;
}

}  // namespace

std::vector<DiffLine> diff_items(const std::vector<DiffItem>& before,
                                 const std::vector<DiffItem>& after) {
  Grouped old_items = group(before);
  Grouped new_items = group(after);
  std::vector<DiffLine> lines;
  auto o = old_items.begin();
  auto n = new_items.begin();
  // The smaller key advances. For example, before {a, b} and after {b, c} give a removed, b
  // compared and c added, in that order.
  while (o != old_items.end() || n != new_items.end()) {
    if (n == new_items.end() || (o != old_items.end() && o->first < n->first)) {
      lines.push_back({DiffLine::Kind::kRemoved, o->first, joined(o->second),
                       std::string()});
      ++o;
    } else if (o == old_items.end() || n->first < o->first) {
      lines.push_back(
          {DiffLine::Kind::kAdded, n->first, std::string(), joined(n->second)});
      ++n;
    } else {
      // The sorted lists are compared, so a key whose values came in a different order is not
      // reported.
      if (o->second != n->second) {
        lines.push_back({DiffLine::Kind::kChanged, o->first, joined(o->second),
                         joined(n->second)});
      }
      ++o;
      ++n;
    }
  }
  return lines;
}

}  // namespace quilmor::console
