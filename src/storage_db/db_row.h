// One result row, every column as the text the client decoded (numbers in
// decimal), or absent for SQL NULL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quilmor {

using DbField = std::optional<std::string>;
using DbRow = std::vector<DbField>;

// Strict readings of a column: plain decimal digits (a leading "-" for the
// signed form) that fit the type. NULL, a non-numeric text or a value out
// of range is an error naming the column, never a wrapped or zero value.
Result<std::int32_t> field_as_i32(const DbRow& row, std::size_t column,
                                  std::string_view what);
Result<std::uint64_t> field_as_u64(const DbRow& row, std::size_t column,
                                   std::string_view what);

}  // namespace quilmor
