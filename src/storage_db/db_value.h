// Values bound to statement placeholders, by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quilmor {

// The five kinds a placeholder can carry. Each is bound with the matching
// client type: text as its exact bytes, signed and unsigned as 64-bit
// integers (unsigned with the client's unsigned flag, so values above 2^63
// arrive intact), float as a 4-byte float.
struct DbNull {};
using DbValue =
    std::variant<DbNull, std::string, std::int64_t, std::uint64_t, float>;

inline DbValue db_null() { return DbNull{}; }
inline DbValue db_text(std::string text) { return DbValue(std::move(text)); }
inline DbValue db_signed(std::int64_t value) { return value; }
inline DbValue db_unsigned(std::uint64_t value) { return value; }
inline DbValue db_float(float value) { return value; }
// Booleans are stored as signed 1 or 0.
inline DbValue db_bool(bool value) { return std::int64_t{value ? 1 : 0}; }

inline DbValue db_text_or_null(const std::optional<std::string>& text) {
  return text ? db_text(*text) : db_null();
}
inline DbValue db_signed_or_null(std::optional<std::int64_t> value) {
  return value ? db_signed(*value) : db_null();
}
inline DbValue db_unsigned_or_null(std::optional<std::uint64_t> value) {
  return value ? db_unsigned(*value) : db_null();
}

struct DbParam {
  std::string name;  // without the colon
  DbValue value;
};

// The named values of one execution. A name may appear once; values whose
// name the statement does not use are ignored.
using DbParams = std::vector<DbParam>;

}  // namespace quilmor
