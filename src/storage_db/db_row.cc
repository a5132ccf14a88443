/*
 * Reads a text column of a result row as a 32-bit signed or 64-bit unsigned integer, through one
 * template over std::from_chars. Absence, bad text or overflow becomes a kInvalid error carrying
 * `what`.
 */
#include "storage_db/db_row.h"

#include <charconv>
#include <system_error>

namespace quilmor {
namespace {

template <class T>
Result<T> parse_field(const DbRow& row, std::size_t column,
                      std::string_view what) {
  // A column past the row's end is reported as NULL too.
  if (column >= row.size() || !row[column]) {
    return Error{ErrorKind::kInvalid, std::string(what) + " es NULL"};
  }
  const std::string& text = *row[column];
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // ptr != end rejects trailing text such as "12a". An out-of-range value sets ec, so
  // "70000000000" fails for int32.
  if (text.empty() || ec != std::errc() || ptr != end) {
    return Error{ErrorKind::kInvalid,
                 std::string(what) + " no es un número válido: " + text};
  }
  return value;
}

}  // namespace

Result<std::int32_t> field_as_i32(const DbRow& row, std::size_t column,
                                  std::string_view what) {
  return parse_field<std::int32_t>(row, column, what);
}

Result<std::uint64_t> field_as_u64(const DbRow& row, std::size_t column,
                                   std::string_view what) {
  return parse_field<std::uint64_t>(row, column, what);
}

}  // namespace quilmor
