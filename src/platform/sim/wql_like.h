// WQL's LIKE patterns: % matches any run of characters, _ one character,
// [abc], [a-f] and [^abc] one character of a set or outside it ([%] is a
// literal %). Characters are code points, compared without regard to ASCII
// letter case.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace quilmor::sim::wql {

// One element of a LIKE pattern.
struct PatternItem {
  enum class Kind { kAnyRun, kOne, kCharacter, kSet };
  Kind kind = Kind::kOne;
  char32_t character = 0;                             // folded
  std::vector<std::pair<char32_t, char32_t>> ranges;  // folded, inclusive
  bool negated = false;
};

using LikePattern = std::vector<PatternItem>;

// An unclosed [ is a kInvalid query error.
Result<LikePattern> compile_like_pattern(std::string_view pattern);

// Whether the whole of `text` (UTF-8) matches.
bool like(const LikePattern& pattern, std::string_view text);

}  // namespace quilmor::sim::wql
