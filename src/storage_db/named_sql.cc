#include "storage_db/named_sql.h"

namespace quilmor {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// MariaDB's "--" starts a comment only when a blank or control character
// (or the end) follows, so "1--1" stays arithmetic.
bool starts_dash_comment(std::string_view sql, std::size_t i) {
  if (sql.compare(i, 2, "--") != 0) return false;
  return i + 2 >= sql.size() || static_cast<unsigned char>(sql[i + 2]) <= ' ';
}

// Index just past the quoted run starting at `open`, or npos when it never
// closes. A doubled quote stands for itself; in the two string forms a
// backslash escapes the next character, as in the server's default mode.
std::size_t skip_quoted(std::string_view sql, std::size_t open) {
  const char quote = sql[open];
  for (std::size_t i = open + 1; i < sql.size(); ++i) {
    if (sql[i] == '\\' && quote != '`') {
      ++i;
    } else if (sql[i] == quote) {
      if (i + 1 < sql.size() && sql[i + 1] == quote) {
        ++i;
      } else {
        return i + 1;
      }
    }
  }
  return std::string_view::npos;
}

Error invalid(std::string message) {
  return Error{ErrorKind::kInvalid, std::move(message)};
}

}  // namespace

Result<PositionalSql> to_positional(std::string_view sql) {
  PositionalSql out;
  out.text.reserve(sql.size());
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    std::size_t end = i + 1;  // the run [i, end) is copied as it is
    if (c == '\'' || c == '"' || c == '`') {
      end = skip_quoted(sql, i);
      if (end == std::string_view::npos) {
        return invalid("literal sin cerrar en la sentencia SQL");
      }
    } else if (c == '#' || starts_dash_comment(sql, i)) {
      end = sql.find('\n', i);
      if (end == std::string_view::npos) end = sql.size();
    } else if (sql.compare(i, 2, "/*") == 0) {
      end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) {
        return invalid("comentario sin cerrar en la sentencia SQL");
      }
      end += 2;
    } else if (c == '?') {
      return invalid("marcador posicional sin nombre en la sentencia SQL");
    } else if (c == ':' && i + 1 < sql.size() && is_name_char(sql[i + 1])) {
      end = i + 1;
      while (end < sql.size() && is_name_char(sql[end])) ++end;
      out.names.emplace_back(sql.substr(i + 1, end - i - 1));
      out.text += '?';
      i = end;
      continue;
    }
    out.text.append(sql.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace quilmor
