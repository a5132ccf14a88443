/*
 * Compiles LIKE pattern text into items and matches UTF-8 text against them. Both sides work on
 * code points with ASCII letters folded to lower case: the pattern when it is compiled, the
 * subject when it is matched. Items therefore compare with plain equality. like scans greedily,
 * remembers only the most recent %, and backtracks to it on a mismatch.
 */
#include "platform/sim/wql_like.h"

#include <cstddef>
#include <string>

#include "common/unicode.h"
#include "platform/sim/wql_tokens.h"

namespace quilmor::sim::wql {
namespace {

char32_t ascii_lower(char32_t c) {
  return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
}

// Code points of UTF-8 text; each invalid sequence stands as U+FFFD.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8_char(text, pos);
    out.push_back(c.code_point);
    pos += c.length;
  }
  return out;
}

bool item_matches(const PatternItem& item, char32_t folded) {
  switch (item.kind) {
    case PatternItem::Kind::kOne:
      return true;
    case PatternItem::Kind::kCharacter:
      return item.character == folded;
    case PatternItem::Kind::kSet: {
      bool in_set = false;
      // Ranges are inclusive. A reversed range such as [z-a] contains nothing.
      for (const auto& [low, high] : item.ranges) {
        if (folded >= low && folded <= high) in_set = true;
      }
      return in_set != item.negated;
    }
    case PatternItem::Kind::kAnyRun:
      // like handles % itself and never passes it here.
      break;
  }
  return false;
}

}  // namespace

Result<LikePattern> compile_like_pattern(std::string_view pattern) {
  const std::u32string units = code_points(pattern);
  std::vector<PatternItem> items;
  for (std::size_t i = 0; i < units.size(); ++i) {
    PatternItem item;
    const char32_t c = units[i];
    if (c == U'%') {
      item.kind = PatternItem::Kind::kAnyRun;
    } else if (c == U'_') {
      item.kind = PatternItem::Kind::kOne;
    } else if (c == U'[') {
      item.kind = PatternItem::Kind::kSet;
      std::size_t k = i + 1;
      // Only a ^ directly after [ negates the set.
      if (k < units.size() && units[k] == U'^') {
        item.negated = true;
        ++k;
      }
      bool first = true;
      // The first character of a set is literal even when it is ], so []] is the set of ], and [%]
      // holds a literal %.
      while (k < units.size() && (units[k] != U']' || first)) {
        first = false;
        char32_t low = ascii_lower(units[k]);
        char32_t high = low;
        // A - followed by ] is literal, so [a-] holds a and -.
        if (k + 2 < units.size() && units[k + 1] == U'-' &&
            units[k + 2] != U']') {
          high = ascii_lower(units[k + 2]);
          k += 2;
        }
        item.ranges.emplace_back(low, high);
        ++k;
      }
      // The input ran out before a closing ], as in "[a-b".
      if (k >= units.size()) {
        return query_error("unclosed [ in LIKE pattern '" +
                           std::string(pattern) + "'");
      }
      // i lands on the ], and the loop's increment moves past it.
      i = k;
    } else {
      item.kind = PatternItem::Kind::kCharacter;
      item.character = ascii_lower(c);
    }
    items.push_back(std::move(item));
  }
  return items;
}

bool like(const LikePattern& pattern, std::string_view text) {
  std::u32string subject = code_points(text);
  for (char32_t& c : subject) c = ascii_lower(c);
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t p = 0;
  std::size_t s = 0;
  // run_start is the subject position where the current % stops matching.
  std::size_t run = kNone;  // the last % seen, to widen on a mismatch
  std::size_t run_start = 0;
  while (s < subject.size()) {
    if (p < pattern.size() && pattern[p].kind == PatternItem::Kind::kAnyRun) {
      // A % first matches nothing.
      run = p++;
      run_start = s;
    } else if (p < pattern.size() && item_matches(pattern[p], subject[s])) {
      ++p;
      ++s;
    } else if (run != kNone) {
      // On a mismatch, the last % absorbs one more character and matching resumes after it. For
      // "%b" against "ab", 'a' fails against b, so % takes 'a' and 'b' then matches.
      p = run + 1;
      s = ++run_start;
    } else {
      return false;
    }
  }
  // Trailing % items match the empty rest. With an empty pattern, only empty text matches.
  while (p < pattern.size() && pattern[p].kind == PatternItem::Kind::kAnyRun)
    ++p;
  return p == pattern.size();
}

}  // namespace quilmor::sim::wql
