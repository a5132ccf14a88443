/*
 * Evaluates a parsed WHERE tree against one instance. evaluate walks the tree. Each leaf looks up
 * its property by case-insensitive name, converts it through convert_wmi_value into a Value, and
 * compares that Value with the literal by the rules of the Value's kind. A property that is absent
 * and one read as null are treated alike. kOther values fail every ordering and LIKE, but they are
 * not null. Integers travel as a sign plus a 64-bit magnitude, so signed and unsigned properties
 * compare across their whole ranges without overflow.
 */
#include "platform/sim/wql_condition.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/text.h"
#include "platform/wmi_value.h"

namespace quilmor::sim::wql {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// -1, 0 or 1, letters folded to lower case.
int compare_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Bytes are compared as unsigned after folding, so UTF-8 bytes above 0x7F sort after ASCII. For
  // example, "abc" against "ABD" folds to c < d and gives -1; "ab" against "abc" shares its
  // prefix, and the shorter one gives -1.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
    const auto y = static_cast<unsigned char>(ascii_lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int compare_integers(const Integer& a, const Integer& b) {
  // A negative flag on magnitude 0 (from the literal -0) counts as non-negative, so -0 equals 0.
  const bool a_negative = a.negative && a.magnitude != 0;
  const bool b_negative = b.negative && b.magnitude != 0;
  if (a_negative != b_negative) return a_negative ? -1 : 1;
  if (a.magnitude == b.magnitude) return 0;
  const bool a_smaller = a.magnitude < b.magnitude;
  // When both are negative the larger magnitude is the smaller number. For -5 against -3,
  // a_smaller is false and a_negative is true, so they differ and the result is -1.
  return (a_smaller != a_negative) ? -1 : 1;
}

double integer_as_double(const Integer& value) {
  // Magnitudes above 2^53 round to the nearest double.
  const auto magnitude = static_cast<double>(value.magnitude);
  return value.negative ? -magnitude : magnitude;
}

Integer from_signed(std::int64_t value) {
  if (value >= 0) return {false, static_cast<std::uint64_t>(value)};
  // Negating in unsigned arithmetic gives 2^63 for the most negative int64, where negating the
  // signed value would overflow.
  return {true, 0 - static_cast<std::uint64_t>(value)};
}

std::optional<double> parse_real(std::string_view text) {
  double value = 0;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, value);
  // The whole text must be consumed, so "1.5x" fails. from_chars also accepts nan and inf, and
  // compare rejects the NaN afterwards.
  if (ec != std::errc() || end != last || text.empty()) return std::nullopt;
  return value;
}

// What the service compares: a property as the agent reads it
// (convert_wmi_value), so that a 64-bit integer WMI hands over as text is
// the number it stands for.
struct Value {
  enum class Kind { kNull, kText, kInteger, kReal, kBoolean, kOther };
  Kind kind = Kind::kNull;
  std::string text;
  Integer integer;
  double real = 0;
  bool boolean = false;
};

// A list, and a value the conversion refuses, is of no kind a literal
// compares with (kOther).
Value read_value(std::uint32_t cim_type, const RawVariant& variant) {
  Value out;
  auto converted = convert_wmi_value(cim_type, variant);
  // A value the conversion refuses is kOther rather than null, so IS NULL is false for it.
  if (!converted) {
    out.kind = Value::Kind::kOther;
    return out;
  }
  switch (converted->kind) {
    case WmiValue::Kind::kNull:
      return out;
    case WmiValue::Kind::kBoolean:
      out.kind = Value::Kind::kBoolean;
      out.boolean = converted->boolean;
      return out;
    case WmiValue::Kind::kUnsigned:
      out.kind = Value::Kind::kInteger;
      out.integer = {false, converted->unsigned_value};
      return out;
    case WmiValue::Kind::kNegative:
      out.kind = Value::Kind::kInteger;
      out.integer = from_signed(converted->negative_value);
      return out;
    case WmiValue::Kind::kFloat:
      out.kind = Value::Kind::kReal;
      out.real = converted->float_value;
      return out;
    case WmiValue::Kind::kText:
      out.kind = Value::Kind::kText;
      out.text = std::move(converted->text);
      return out;
    case WmiValue::Kind::kList:
      break;
  }
  out.kind = Value::Kind::kOther;
  return out;
}

bool holds(Comparison comparison, int order) {
  switch (comparison) {
    case Comparison::kEqual:
      return order == 0;
    case Comparison::kNotEqual:
      return order != 0;
    case Comparison::kLess:
      return order < 0;
    case Comparison::kLessEqual:
      return order <= 0;
    case Comparison::kGreater:
      return order > 0;
    case Comparison::kGreaterEqual:
      return order >= 0;
  }
  // Reached only for a Comparison outside the enumerators.
  return false;
}

int compare_reals(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

bool compare(const std::optional<Value>& value, Comparison comparison,
             const Literal& literal) {
  const bool is_null = !value || value->kind == Value::Kind::kNull;
  // Against NULL, = holds for a missing or null property and <> holds for any other, including
  // kOther. Orderings never hold.
  if (literal.kind == Literal::Kind::kNull) {
    if (comparison == Comparison::kEqual) return is_null;
    if (comparison == Comparison::kNotEqual) return !is_null;
    return false;
  }
  if (is_null) return false;
  switch (value->kind) {
    case Value::Kind::kText:
      // A text property never matches a number, TRUE or FALSE, so Name = 5 is false.
      if (literal.kind != Literal::Kind::kText) return false;
      return holds(comparison,
                   compare_ignoring_ascii_case(value->text, literal.text));
    case Value::Kind::kInteger: {
      std::optional<Integer> other;
      if (literal.kind == Literal::Kind::kInteger) other = literal.integer;
      // A quoted literal must be a plain integer here: '12' matches 12, but '12.0' fails
      // parse_integer and the comparison is false.
      if (literal.kind == Literal::Kind::kText)
        other = parse_integer(literal.text);
      if (!other) return false;
      return holds(comparison, compare_integers(value->integer, *other));
    }
    case Value::Kind::kReal: {
      std::optional<double> other;
      if (literal.kind == Literal::Kind::kInteger)
        other = integer_as_double(literal.integer);
      if (literal.kind == Literal::Kind::kText)
        other = parse_real(literal.text);
      // A NaN literal would make every comparison false in a way that is not consistent, so it
      // fails outright.
      if (!other || std::isnan(*other)) return false;
      return holds(comparison, compare_reals(value->real, *other));
    }
    case Value::Kind::kBoolean:
      // Booleans have no order, so only = and <> can hold.
      if (literal.kind != Literal::Kind::kBoolean) return false;
      if (comparison == Comparison::kEqual)
        return value->boolean == literal.boolean;
      if (comparison == Comparison::kNotEqual)
        return value->boolean != literal.boolean;
      return false;
    case Value::Kind::kNull:
    case Value::Kind::kOther:
      break;
  }
  return false;
}

// The first property whose name matches, ignoring case. nullopt when no property matches, which
// the callers treat as null.
std::optional<Value> lookup(const RawRow& instance, std::string_view name) {
  for (const RawProperty& property : instance) {
    if (ascii_iequals(property.name, name)) {
      return read_value(property.cim_type, property.value);
    }
  }
  return std::nullopt;
}

}  // namespace

bool evaluate(const Condition& condition, const RawRow& instance) {
  switch (condition.kind) {
    case Condition::Kind::kAnd:
      for (const Condition& operand : condition.operands) {
        if (!evaluate(operand, instance)) return false;
      }
      return true;
    case Condition::Kind::kOr:
      for (const Condition& operand : condition.operands) {
        if (evaluate(operand, instance)) return true;
      }
      return false;
    case Condition::Kind::kNot:
      // A kNot node carries exactly one operand.
      return !evaluate(condition.operands.front(), instance);
    case Condition::Kind::kCompare:
      return compare(lookup(instance, condition.property), condition.comparison,
                     condition.literal);
    case Condition::Kind::kLike: {
      const auto value = lookup(instance, condition.property);
      // Only text properties take part in LIKE; any other kind, or a missing property, fails.
      return value && value->kind == Value::Kind::kText &&
             like(condition.pattern, value->text);
    }
    case Condition::Kind::kIsNull: {
      const auto value = lookup(instance, condition.property);
      const bool is_null = !value || value->kind == Value::Kind::kNull;
      // negated turns IS NULL into IS NOT NULL.
      return is_null != condition.negated;
    }
  }
  return false;
}

}  // namespace quilmor::sim::wql
