// The tokens of a WQL query (wql.h describes the language).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quilmor::sim::wql {

// Integers of either sign over the whole 64-bit ranges.
struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// "-"? digits, nothing else.
std::optional<Integer> parse_integer(std::string_view text);

struct Token {
  enum class Kind { kWord, kText, kInteger, kSymbol, kEnd };
  Kind kind = Kind::kEnd;
  std::string text;  // word, unescaped text or symbol
  Integer integer;
  std::size_t offset = 0;  // of the token's first character
};

// A kInvalid "invalid query: ..." error.
Error query_error(std::string detail);

// " at character N" (counted from 1) for the character at `offset`.
std::string at_character(std::size_t offset);

// Words, quoted texts (unescaped), decimal integers and the symbols
// * , ( ) = <> != < <= > >=, ending with one kEnd token.
Result<std::vector<Token>> tokenize(std::string_view text);

}  // namespace quilmor::sim::wql
