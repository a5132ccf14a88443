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
// Comparisons follow the service rather than the agent: texts compare
// without regard to ASCII letter case; numbers compare by value, and a
// quoted decimal compares as the number against an integer or real
// property; booleans compare with = and <> only. A property that is
// missing, null, or of a kind the value cannot be compared with (an array,
// an embedded object) fails every comparison and LIKE, and is NULL for IS
// NULL. LIKE applies to text properties only: % matches any run of
// characters, _ one character, [abc], [a-f] and [^abc] one character of a
// set or outside it ([%] is a literal %). NOT is plain negation.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/wmi_port.h"

namespace quilmor::sim {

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

  // The parsed WHERE tree, defined beside its evaluator.
  struct Condition;

 private:
  WqlQuery();

  std::string class_name_;
  bool select_all_ = false;
  std::vector<std::string> properties_;
  std::unique_ptr<Condition> where_;
};

// ASCII letter case folded, other bytes kept.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace quilmor::sim
