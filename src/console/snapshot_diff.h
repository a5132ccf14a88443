// What changed between two snapshots of one machine, for one section: its
// items as key and value (a program's name and version, a module's bank and
// serial and its size), compared by key.
#pragma once

#include <string>
#include <vector>

namespace quilmor::console {

struct DiffItem {
  std::string key;
  std::string value;
};

struct DiffLine {
  enum class Kind { kAdded, kRemoved, kChanged };
  Kind kind;
  std::string key;
  std::string before;  // empty when added
  std::string after;   // empty when removed
};

// A key only in `after` is added, only in `before` removed; a key in both
// whose values differ is changed. A key may hold several items (two
// versions of one program): its values are compared as a sorted list and
// shown joined by ", ". Lines come in the byte order of their keys.
std::vector<DiffLine> diff_items(const std::vector<DiffItem>& before,
                                 const std::vector<DiffItem>& after);

}  // namespace quilmor::console
