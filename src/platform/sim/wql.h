// The part of WQL the simulated WMI service answers: data queries of one
// class with an optional condition.
//
//   SELECT * FROM Class
//   SELECT a, b FROM Class WHERE cond
//
// cond is built from
//   p = v, p <> v, p != v, p < v, p <= v, p > v, p >= v
//   p LIKE 'pattern'
//   p IS NULL, p IS NOT NULL
// joined by AND and OR (AND binds tighter), NOT, and parentheses. A value v
// is a quoted text ('x' or "x", a backslash takes the next character as it
// is, as in WQL), a decimal integer, TRUE, FALSE or NULL. Keywords, class and
// property names ignore ASCII letter case.
//
// A property is read as the agent reads it (convert_wmi_value): an integer
// type delivered as text is the number it stands for, a NaN or infinite
// real is null. Comparisons follow the service rather than the agent:
// texts compare without regard to ASCII letter case; numbers compare by
// value, and a quoted decimal compares as the number against an integer or
// real property; booleans compare with = and <> only. A property that is
// missing or null fails every comparison and LIKE and is NULL for IS NULL;
// one of a kind the value cannot be compared with (an array, an embedded
// object, a value the agent's conversion refuses) fails every comparison
// and LIKE and is not NULL. LIKE applies to text properties only: %
// matches any run of characters, _ one character, [abc], [a-f] and [^abc]
// one character of a set or outside it ([%] is a literal %). NOT is plain
// negation.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/wmi_port.h"

namespace quilmor::sim {

namespace wql {
struct Condition;  // wql_condition.h
}  // namespace wql

class WqlQuery {
 public:
  // A malformed or unsupported query is a kInvalid error.
  static Result<WqlQuery> parse(std::string_view text);

  WqlQuery(WqlQuery&&) noexcept;
  WqlQuery& operator=(WqlQuery&&) noexcept;
  ~WqlQuery();

  const std::string& class_name() const { return class_name_; }
  bool selects_all() const { return select_all_; }
  // Whether the property is named in the SELECT list; true for every name
  // under SELECT *.
  bool selects(std::string_view property) const;
  // Whether an instance (its properties with their CIM types and values)
  // meets the WHERE condition; always true without one.
  bool matches(const RawRow& instance) const;

 private:
  WqlQuery();

  std::string class_name_;
  bool select_all_ = false;
  std::vector<std::string> properties_;
  std::unique_ptr<wql::Condition> where_;
};

}  // namespace quilmor::sim
