/*
 * Checks diff_items, which compares two key and value lists and returns added, removed and changed
 * lines, rendered here as one compact string per case.
 */
#include "console/snapshot_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilmor::console {
namespace {

using Kind = DiffLine::Kind;

// Writes each line as +, - or ~, then key[before|after] and a space, so no lines give the empty
// string.
std::string shown(const std::vector<DiffLine>& lines) {
  std::string text;
  for (const DiffLine& line : lines) {
    text += line.kind == Kind::kAdded     ? "+"
            : line.kind == Kind::kRemoved ? "-"
                                          : "~";
    text += line.key + "[" + line.before + "|" + line.after + "] ";
  }
  return text;
}

TEST(SnapshotDiff, ComparesItemsByKey) {
  struct Case {
    const char* what;
    std::vector<DiffItem> before;
    std::vector<DiffItem> after;
    std::string lines;
  };
  // Input order does not matter and output comes sorted by key ("+a" before "+b"). A repeated key
  // has its values joined with ", ", as "17, 8" against "17". Equal duplicates on both sides are
  // no change.
  const Case cases[] = {
      {"nothing changed, in another order",
       {{"7-Zip", "23.01"}, {"Chrome", "120"}},
       {{"Chrome", "120"}, {"7-Zip", "23.01"}},
       ""},
      {"added, removed and a new version",
       {{"7-Zip", "23.01"}, {"Chrome", "120"}},
       {{"Chrome", "121"}, {"VLC", "3.0"}},
       "-7-Zip[23.01|] ~Chrome[120|121] +VLC[|3.0] "},
      {"two versions of one program, one of them gone",
       {{"Java", "8"}, {"Java", "17"}},
       {{"Java", "17"}},
       "~Java[17, 8|17] "},
      {"the same two items twice is no change",
       {{"Java", "8"}, {"Java", "8"}},
       {{"Java", "8"}, {"Java", "8"}},
       ""},
      {"a user become administrator",
       {{"ana", "usuario"}},
       {{"ana", "administrador"}},
       "~ana[usuario|administrador] "},
      {"everything new", {}, {{"b", "1"}, {"a", "2"}}, "+a[|2] +b[|1] "},
      {"everything gone", {{"a", ""}}, {}, "-a[|] "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(diff_items(c.before, c.after)), c.lines) << c.what;
  }
}

}  // namespace
}  // namespace quilmor::console
