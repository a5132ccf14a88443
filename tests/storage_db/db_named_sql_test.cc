#include "storage_db/named_sql.h"

#include <gtest/gtest.h>

namespace quilmor {
namespace {

TEST(DbNamedSql, PlaceholdersBecomeMarkersInOrder) {
  struct Case {
    const char* sql;
    const char* text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"VALUES (:aud_id, :eq_id, :u_bytes)",
       "VALUES (?, ?, ?)",
       {"aud_id", "eq_id", "u_bytes"}},
      {"WHERE a = :a OR b = :a", "WHERE a = ? OR b = ?", {"a", "a"}},
      {":x1:y2", "??", {"x1", "y2"}},
      {"a:", "a:", {}},
      // Quoted literals, identifiers and comments are copied untouched.
      {"VALUES (:eq_id, 'La unidad C: no tiene', :desc)",
       "VALUES (?, 'La unidad C: no tiene', ?)",
       {"eq_id", "desc"}},
      {"SELECT '10:30', \":no\", `:no` FROM t WHERE x = :yes",
       "SELECT '10:30', \":no\", `:no` FROM t WHERE x = ?",
       {"yes"}},
      {"SELECT 'it''s :no', 'it\\'s :no', :yes",
       "SELECT 'it''s :no', 'it\\'s :no', ?",
       {"yes"}},
      {"SELECT 'a\\\\', :yes", "SELECT 'a\\\\', ?", {"yes"}},
      {"SELECT `a``:no`, :yes", "SELECT `a``:no`, ?", {"yes"}},
      {"SELECT 1 -- :no\n, :yes", "SELECT 1 -- :no\n, ?", {"yes"}},
      {"SELECT 1 # :no\n, :yes", "SELECT 1 # :no\n, ?", {"yes"}},
      {"SELECT /* :no\n :no */ :yes", "SELECT /* :no\n :no */ ?", {"yes"}},
      {"SELECT 1 -- :no", "SELECT 1 -- :no", {}},
      // "--" followed by anything but a blank is arithmetic, not a comment.
      {"SELECT 1--:yes", "SELECT 1--?", {"yes"}},
      {"SET @a := :yes", "SET @a := ?", {"yes"}},
      {"SELECT 'ñandú 😀 :no', :sí", "SELECT 'ñandú 😀 :no', ?í", {"s"}},
  };
  for (const Case& c : cases) {
    const auto out = to_positional(c.sql);
    ASSERT_TRUE(out.ok()) << c.sql << ": " << out.error().message;
    EXPECT_EQ(out->text, c.text) << c.sql;
    EXPECT_EQ(out->names, c.names) << c.sql;
  }
}

TEST(DbNamedSql, UnfinishedTextsAndBareMarkersAreErrors) {
  for (const char* sql :
       {"SELECT 'open :x", "SELECT \"open", "SELECT `open", "SELECT 'a\\'",
        "SELECT /* open :x", "SELECT ? FROM t", "SELECT :a, ?"}) {
    const auto out = to_positional(sql);
    ASSERT_FALSE(out.ok()) << sql;
    EXPECT_EQ(out.error().kind, ErrorKind::kInvalid) << sql;
  }
}

}  // namespace
}  // namespace quilmor
