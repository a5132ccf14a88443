/*
 * Describes a prepared statement's parameters and result to the MariaDB client. Markers are
 * matched to values by name: bind_params binds one DbParams set through describe. A bulk execution
 * first checks with one_kind_per_marker that each marker keeps one value kind. bind_param_arrays
 * then lays out each marker's values as a per-row array whose type column_kind picks. fetch_rows
 * binds one text buffer per result column, sized after the whole result is stored, and copies each
 * fetched row out as DbRow text.
 */
#include "storage_db/db_statement.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace quilmor {
namespace {

// Scans every param and returns the last one named `name`. A second match sets `doubled`, which is
// never cleared here, so callers start it false.
const DbValue* find_value(const DbParams& params, const std::string& name,
                          bool& doubled) {
  const DbValue* found = nullptr;
  for (const DbParam& p : params) {
    if (p.name != name) continue;
    if (found != nullptr) doubled = true;
    found = &p.value;
  }
  return found;
}

// Zeroes the bind so unset fields read as defaults, then points it at the value's own storage, so
// the DbValue must outlive the execution. Text also records its size in `length`, whose address
// the bind keeps. Integers go as LONGLONG, marked unsigned only for uint64_t.
void describe(const DbValue& value, MYSQL_BIND& bind, unsigned long& length) {
  std::memset(&bind, 0, sizeof bind);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The client reads bound buffers and never writes them.
        void* buffer = const_cast<void*>(static_cast<const void*>(&v));
        if constexpr (std::is_same_v<T, DbNull>) {
          bind.buffer_type = MYSQL_TYPE_NULL;
        } else if constexpr (std::is_same_v<T, std::string>) {
          bind.buffer_type = MYSQL_TYPE_STRING;
          bind.buffer = const_cast<char*>(v.data());
          bind.buffer_length = static_cast<unsigned long>(v.size());
          length = static_cast<unsigned long>(v.size());
          bind.length = &length;
        } else if constexpr (std::is_same_v<T, float>) {
          bind.buffer_type = MYSQL_TYPE_FLOAT;
          bind.buffer = buffer;
        } else {
          bind.buffer_type = MYSQL_TYPE_LONGLONG;
          bind.buffer = buffer;
          bind.is_unsigned = std::is_same_v<T, std::uint64_t>;
        }
      },
      value);
}

// For these types, max_length after storing the result is their byte length, so it sizes their
// buffer. Every other type is fetched as the text of its decoded value and gets at least 64 bytes.
bool is_text_type(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_JSON:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return true;
    default:
      return false;
  }
}

// The one value named `name` in `params`, or the error bind_params gives.
Result<const DbValue*> named_value(const DbParams& params,
                                   const std::string& name) {
  bool doubled = false;
  const DbValue* value = find_value(params, name, doubled);
  if (value == nullptr) {
    return Error{ErrorKind::kInvalid, "falta el valor del parámetro :" + name};
  }
  if (doubled) {
    return Error{ErrorKind::kInvalid,
                 "valor repetido para el parámetro :" + name};
  }
  return value;
}

// The variant index of each kind, as column_kind names them.
constexpr std::size_t kNullKind = 0;
constexpr std::size_t kTextKind = 1;
constexpr std::size_t kSignedKind = 2;
constexpr std::size_t kUnsignedKind = 3;
// Ties the kind constants to DbValue's alternative order, so reordering the variant stops the
// build instead of mislabelling kinds.
static_assert(
    std::is_same_v<std::variant_alternative_t<kNullKind, DbValue>, DbNull> &&
    std::is_same_v<std::variant_alternative_t<kTextKind, DbValue>,
                   std::string> &&
    std::is_same_v<std::variant_alternative_t<kSignedKind, DbValue>,
                   std::int64_t> &&
    std::is_same_v<std::variant_alternative_t<kUnsignedKind, DbValue>,
                   std::uint64_t>);

bool is_null(const DbValue& value) {
  return std::holds_alternative<DbNull>(value);
}

// The kind of a marker's first value that is not null; DbNull's index when
// every row gives null.
std::size_t column_kind(const std::string& name,
                        const std::vector<DbParams>& rows, std::size_t first,
                        std::size_t count) {
  // Looks only at rows[first, first + count), the slice about to be bound. `doubled` is ignored
  // because one_kind_per_marker has already rejected repeats.
  for (std::size_t r = first; r < first + count; ++r) {
    bool doubled = false;
    const DbValue* value = find_value(rows[r], name, doubled);
    if (value != nullptr && !is_null(*value)) return value->index();
  }
  return kNullKind;
}

}  // namespace

Error statement_error(MYSQL_STMT* stmt) {
  // Gives the client's message for the statement's last failed call, as kIo.
  return Error{ErrorKind::kIo, mysql_stmt_error(stmt)};
}

Status bind_params(MYSQL_STMT* stmt, const std::vector<std::string>& names,
                   const DbParams& params, BoundParams& bound) {
  // Both vectors are sized before the loop, so the address of lengths[i] that describe stores in
  // each bind stays valid while later markers are bound.
  bound.binds.resize(names.size());
  bound.lengths.assign(names.size(), 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto value = named_value(params, names[i]);
    if (!value) return value.error();
    describe(*value.value(), bound.binds[i], bound.lengths[i]);
  }
  // With no markers there is nothing to bind, and the client call is skipped.
  if (!names.empty() && mysql_stmt_bind_param(stmt, bound.binds.data())) {
    return statement_error(stmt);
  }
  return Status::Ok();
}

Result<bool> one_kind_per_marker(const std::vector<std::string>& names,
                                 const std::vector<DbParams>& rows) {
  // For example, :x given 5 (int64) in one row, null in the next and 7u (uint64) in a third gives
  // false. Only nulls, or no rows at all, gives true.
  for (const std::string& name : names) {
    std::size_t kind = kNullKind;
    for (const DbParams& row : rows) {
      auto value = named_value(row, name);
      if (!value) return value.error();
      if (is_null(*value.value())) continue;
      if (kind == kNullKind) {
        kind = value.value()->index();
      } else if (value.value()->index() != kind) {
        return false;
      }
    }
  }
  return true;
}

Status bind_param_arrays(MYSQL_STMT* stmt,
                         const std::vector<std::string>& names,
                         const std::vector<DbParams>& rows, std::size_t first,
                         std::size_t count, BoundArrays& bound) {
  // The binds start zeroed because only some fields are set below. columns is sized before any
  // reference into it is taken, so `column` and `bind` stay valid.
  bound.binds.assign(names.size(), MYSQL_BIND{});
  bound.columns.assign(names.size(), BoundArrays::Column{});
  for (std::size_t i = 0; i < names.size(); ++i) {
    BoundArrays::Column& column = bound.columns[i];
    MYSQL_BIND& bind = bound.binds[i];
    column.indicators.assign(count, STMT_INDICATOR_NONE);
    const std::size_t kind = column_kind(names[i], rows, first, count);
    // Each value goes into the array of its own type, and a null goes into every array, so the
    // chosen array's element r is row r. Text rows "a", null, "bc" give texts {a, nullptr, bc},
    // lengths {1, 0, 2} and indicators {NONE, NULL, NONE}.
    for (std::size_t r = 0; r < count; ++r) {
      bool doubled = false;
      // A found value is assumed here, since rows that passed one_kind_per_marker give each name
      // exactly once.
      const DbValue& value = *find_value(rows[first + r], names[i], doubled);
      if (is_null(value)) column.indicators[r] = STMT_INDICATOR_NULL;
      // A null row keeps a zero or empty slot: the client sends only its
      // indicator.
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
              column.texts.push_back(const_cast<char*>(v.data()));
              column.lengths.push_back(static_cast<unsigned long>(v.size()));
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
              column.signeds.push_back(v);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
              column.unsigneds.push_back(v);
            } else if constexpr (std::is_same_v<T, float>) {
              column.floats.push_back(v);
            } else {
              column.texts.push_back(nullptr);
              column.lengths.push_back(0);
              column.signeds.push_back(0);
              column.unsigneds.push_back(0);
              column.floats.push_back(0);
            }
          },
          value);
    }
    // data() is taken only after every row is pushed, so no later push can move the arrays the
    // bind points at.
    bind.u.indicator = column.indicators.data();
    if (kind == kTextKind || kind == kNullKind) {
      // A column null in every row is sent as text; only its indicators
      // are read.
      bind.buffer_type = MYSQL_TYPE_STRING;
      bind.buffer = column.texts.data();
      bind.length = column.lengths.data();
    } else if (kind == kSignedKind) {
      bind.buffer_type = MYSQL_TYPE_LONGLONG;
      bind.buffer = column.signeds.data();
    } else if (kind == kUnsignedKind) {
      bind.buffer_type = MYSQL_TYPE_LONGLONG;
      bind.buffer = column.unsigneds.data();
      bind.is_unsigned = 1;
    } else {
      bind.buffer_type = MYSQL_TYPE_FLOAT;
      bind.buffer = column.floats.data();
    }
  }
  // The array size tells the client how many elements each bound array holds.
  unsigned size = static_cast<unsigned>(count);
  if (mysql_stmt_attr_set(stmt, STMT_ATTR_ARRAY_SIZE, &size) ||
      (!names.empty() && mysql_stmt_bind_param(stmt, bound.binds.data()))) {
    return statement_error(stmt);
  }
  return Status::Ok();
}

Result<std::vector<DbRow>> fetch_rows(MYSQL_STMT* stmt) {
  // The whole result comes over first, so that each column's longest value
  // is known and every buffer can hold its column whole.
  if (mysql_stmt_store_result(stmt)) return statement_error(stmt);
  // A statement that returns no result set has no metadata, which is reported as an error.
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  if (meta == nullptr) return statement_error(stmt);
  const unsigned count = mysql_num_fields(meta);
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta);

  // These vectors are sized once here, and the binds keep addresses into them across every fetch.
  std::vector<std::string> buffers(count);
  std::vector<MYSQL_BIND> binds(count);
  std::vector<unsigned long> lengths(count, 0);
  std::vector<my_bool> nulls(count, 0);
  for (unsigned i = 0; i < count; ++i) {
    // Numbers are decoded into decimal text; 64 bytes hold any of them.
    const unsigned long size = is_text_type(fields[i].type)
                                   ? fields[i].max_length
                                   : std::max(fields[i].max_length, 64ul);
    // Every buffer gets at least one byte, so even a column whose values are all empty has a real
    // buffer.
    buffers[i].resize(std::max(size, 1ul));
    std::memset(&binds[i], 0, sizeof binds[i]);
    binds[i].buffer_type = MYSQL_TYPE_STRING;
    binds[i].buffer = buffers[i].data();
    binds[i].buffer_length = static_cast<unsigned long>(buffers[i].size());
    binds[i].length = &lengths[i];
    binds[i].is_null = &nulls[i];
  }
  // The field descriptions are not read after the loop above, so the metadata is freed before
  // fetching.
  mysql_free_result(meta);
  if (count > 0 && mysql_stmt_bind_result(stmt, binds.data())) {
    return statement_error(stmt);
  }

  std::vector<DbRow> rows;
  rows.reserve(mysql_stmt_num_rows(stmt));
  for (;;) {
    const int fetched = mysql_stmt_fetch(stmt);
    if (fetched == MYSQL_NO_DATA) break;
    // A fetch can also report MYSQL_DATA_TRUNCATED, which is neither 1 nor MYSQL_NO_DATA and falls
    // through to the per-column length check below.
    if (fetched == 1) return statement_error(stmt);
    // Every field starts absent, so a NULL column needs no action.
    DbRow row(count);
    for (unsigned i = 0; i < count; ++i) {
      if (nulls[i]) continue;
      if (lengths[i] > buffers[i].size()) {
        // Only if the server under-reported the longest value.
        std::string whole(lengths[i], '\0');
        MYSQL_BIND column{};
        unsigned long got = 0;
        column.buffer_type = MYSQL_TYPE_STRING;
        column.buffer = whole.data();
        column.buffer_length = static_cast<unsigned long>(whole.size());
        column.length = &got;
        // Refetches column i of the current row, from offset 0, into a buffer of the reported
        // length.
        if (mysql_stmt_fetch_column(stmt, &column, i, 0)) {
          return statement_error(stmt);
        }
        row[i] = std::move(whole);
      } else {
        // Copies only the reported length, not the whole buffer.
        row[i] = buffers[i].substr(0, lengths[i]);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace quilmor
