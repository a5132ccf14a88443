// Helpers that turn values into texts and bytes for test expectations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collector/query/wmi.h"

namespace quilmor::testing {

using Bytes = std::vector<std::uint8_t>;

// UTF-16LE bytes of the units, embedded NULs included.
Bytes utf16le(const std::u16string& units);

// Every unit of a literal, embedded NULs included (not its terminator).
template <std::size_t N>
Bytes utf16le(const char16_t (&units)[N]) {
  return utf16le(std::u16string(units, N - 1));
}

// "unsigned 5", "text \"x\"", "list[null, true]", ...
std::string describe(const WmiValue& value);

}  // namespace quilmor::testing
