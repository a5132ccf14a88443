#include "platform/sim/wql.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include "common/unicode.h"

namespace quilmor::sim {
namespace {

constexpr int kMaxConditionDepth = 64;

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char32_t ascii_lower(char32_t c) {
  return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
}

// -1, 0 or 1, letters folded to lower case.
int compare_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
    const auto y = static_cast<unsigned char>(ascii_lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Code points of UTF-8 text; each invalid sequence stands as U+FFFD.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8_char(text, pos);
    out.push_back(c.code_point);
    pos += c.length;
  }
  return out;
}

// Integers of either sign over the whole 64-bit ranges.
struct Integer {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

int compare_integers(const Integer& a, const Integer& b) {
  const bool a_negative = a.negative && a.magnitude != 0;
  const bool b_negative = b.negative && b.magnitude != 0;
  if (a_negative != b_negative) return a_negative ? -1 : 1;
  if (a.magnitude == b.magnitude) return 0;
  const bool a_smaller = a.magnitude < b.magnitude;
  return (a_smaller != a_negative) ? -1 : 1;
}

double integer_as_double(const Integer& value) {
  const auto magnitude = static_cast<double>(value.magnitude);
  return value.negative ? -magnitude : magnitude;
}

Integer from_signed(std::int64_t value) {
  if (value >= 0) return {false, static_cast<std::uint64_t>(value)};
  return {true, 0 - static_cast<std::uint64_t>(value)};
}

// "-"? digits, nothing else.
std::optional<Integer> parse_integer(std::string_view text) {
  Integer out;
  if (!text.empty() && text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9')
    return std::nullopt;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, out.magnitude);
  if (ec != std::errc() || end != last) return std::nullopt;
  return out;
}

std::optional<double> parse_real(std::string_view text) {
  double value = 0;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, value);
  if (ec != std::errc() || end != last || text.empty()) return std::nullopt;
  return value;
}

// ---- What the service compares -------------------------------------------

struct Value {
  enum class Kind { kNull, kText, kInteger, kReal, kBoolean, kOther };
  Kind kind = Kind::kNull;
  std::string text;
  Integer integer;
  double real = 0;
  bool boolean = false;
};

// Bits of the unsigned integer CIM types; 0 for every other type.
unsigned unsigned_bits(std::uint32_t cim_type) {
  switch (cim_type) {
    case cim::kUint8:
      return 8;
    case cim::kUint16:
      return 16;
    case cim::kUint32:
      return 32;
    case cim::kUint64:
      return 64;
    default:
      return 0;
  }
}

bool is_integer_type(std::uint32_t cim_type) {
  switch (cim_type) {
    case cim::kSint8:
    case cim::kUint8:
    case cim::kSint16:
    case cim::kUint16:
    case cim::kSint32:
    case cim::kUint32:
    case cim::kSint64:
    case cim::kUint64:
      return true;
    default:
      return false;
  }
}

// A stored property as the service reads it in a condition. Integers that
// WMI hands over as text or as a signed variant of an unsigned type are
// read as the numbers they stand for.
Value read_value(std::uint32_t cim_type, const RawVariant& variant) {
  Value out;
  switch (variant.type) {
    case VariantType::kEmpty:
    case VariantType::kNull:
      return out;
    case VariantType::kBstr:
      if (is_integer_type(cim_type)) {
        if (auto number = parse_integer(variant.text)) {
          out.kind = Value::Kind::kInteger;
          out.integer = *number;
          return out;
        }
      }
      out.kind = Value::Kind::kText;
      out.text = variant.text;
      return out;
    case VariantType::kI1:
    case VariantType::kI2:
    case VariantType::kI4:
    case VariantType::kI8: {
      out.kind = Value::Kind::kInteger;
      const unsigned bits = unsigned_bits(cim_type);
      if (variant.signed_value < 0 && bits > 0) {
        const std::uint64_t mask =
            bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
        out.integer = {false,
                       static_cast<std::uint64_t>(variant.signed_value) & mask};
      } else {
        out.integer = from_signed(variant.signed_value);
      }
      return out;
    }
    case VariantType::kUi1:
    case VariantType::kUi2:
    case VariantType::kUi4:
    case VariantType::kUi8:
      out.kind = Value::Kind::kInteger;
      out.integer = {false, variant.unsigned_value};
      return out;
    case VariantType::kR4:
    case VariantType::kR8:
      out.kind = std::isnan(variant.real_value) ? Value::Kind::kOther
                                                : Value::Kind::kReal;
      out.real = variant.real_value;
      return out;
    case VariantType::kBool:
      if (variant.bool_bits != 0 && variant.bool_bits != 0xFFFF) {
        out.kind = Value::Kind::kOther;
        return out;
      }
      out.kind = Value::Kind::kBoolean;
      out.boolean = variant.bool_bits != 0;
      return out;
    default:
      out.kind = Value::Kind::kOther;
      return out;
  }
}

// ---- Tokens --------------------------------------------------------------

struct Token {
  enum class Kind { kWord, kText, kInteger, kSymbol, kEnd };
  Kind kind = Kind::kEnd;
  std::string text;  // word, unescaped text or symbol
  Integer integer;
  std::size_t offset = 0;  // of the token's first character
};

bool is_word_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_word_char(char c) { return is_word_start(c) || (c >= '0' && c <= '9'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

Error query_error(std::string detail) {
  return Error{ErrorKind::kInvalid, "invalid query: " + std::move(detail)};
}

std::string at(std::size_t offset) {
  return " at character " + std::to_string(offset + 1);
}

Result<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' ||
                               text[i] == '\r' || text[i] == '\n')) {
      ++i;
    }
    Token token;
    token.offset = i;
    if (i == text.size()) {
      tokens.push_back(std::move(token));
      return tokens;
    }
    const char c = text[i];
    if (is_word_start(c)) {
      std::size_t end = i;
      while (end < text.size() && is_word_char(text[end])) ++end;
      token.kind = Token::Kind::kWord;
      token.text = std::string(text.substr(i, end - i));
      i = end;
    } else if (is_digit(c) ||
               (c == '-' && i + 1 < text.size() && is_digit(text[i + 1]))) {
      std::size_t end = i + 1;
      while (end < text.size() && is_digit(text[end])) ++end;
      if (end < text.size() && (is_word_char(text[end]) || text[end] == '.')) {
        return query_error("malformed number" + at(i));
      }
      const auto number = parse_integer(text.substr(i, end - i));
      if (!number ||
          (number->negative && number->magnitude > (std::uint64_t{1} << 63))) {
        return query_error("number out of range" + at(i));
      }
      token.kind = Token::Kind::kInteger;
      token.integer = *number;
      i = end;
    } else if (c == '\'' || c == '"') {
      std::size_t end = i + 1;
      std::string unescaped;
      while (end < text.size() && text[end] != c) {
        if (text[end] == '\\') {
          ++end;
          if (end == text.size()) break;
        }
        unescaped.push_back(text[end]);
        ++end;
      }
      if (end == text.size()) return query_error("unterminated text" + at(i));
      token.kind = Token::Kind::kText;
      token.text = std::move(unescaped);
      i = end + 1;
    } else {
      static constexpr std::string_view kTwoChar[] = {"<>", "!=", "<=", ">="};
      token.kind = Token::Kind::kSymbol;
      for (std::string_view symbol : kTwoChar) {
        if (text.substr(i, 2) == symbol) token.text = std::string(symbol);
      }
      if (token.text.empty()) {
        if (std::string_view("*,()=<>").find(c) == std::string_view::npos) {
          return query_error(std::string("unexpected character '") + c + "'" +
                             at(i));
        }
        token.text = std::string(1, c);
      }
      i += token.text.size();
    }
    tokens.push_back(std::move(token));
  }
}

// ---- Conditions ----------------------------------------------------------

enum class Comparison {
  kEqual,
  kNotEqual,
  kLess,
  kLessEqual,
  kGreater,
  kGreaterEqual
};

struct Literal {
  enum class Kind { kText, kInteger, kBoolean, kNull };
  Kind kind = Kind::kNull;
  std::string text;
  Integer integer;
  bool boolean = false;
};

// One element of a LIKE pattern.
struct PatternItem {
  enum class Kind { kAnyRun, kOne, kCharacter, kSet };
  Kind kind = Kind::kOne;
  char32_t character = 0;                             // folded
  std::vector<std::pair<char32_t, char32_t>> ranges;  // folded, inclusive
  bool negated = false;
};

Result<std::vector<PatternItem>> compile_pattern(std::string_view pattern) {
  const std::u32string units = code_points(pattern);
  std::vector<PatternItem> items;
  for (std::size_t i = 0; i < units.size(); ++i) {
    PatternItem item;
    const char32_t c = units[i];
    if (c == U'%') {
      item.kind = PatternItem::Kind::kAnyRun;
    } else if (c == U'_') {
      item.kind = PatternItem::Kind::kOne;
    } else if (c == U'[') {
      item.kind = PatternItem::Kind::kSet;
      std::size_t k = i + 1;
      if (k < units.size() && units[k] == U'^') {
        item.negated = true;
        ++k;
      }
      bool first = true;
      while (k < units.size() && (units[k] != U']' || first)) {
        first = false;
        char32_t low = ascii_lower(units[k]);
        char32_t high = low;
        if (k + 2 < units.size() && units[k + 1] == U'-' &&
            units[k + 2] != U']') {
          high = ascii_lower(units[k + 2]);
          k += 2;
        }
        item.ranges.emplace_back(low, high);
        ++k;
      }
      if (k >= units.size()) {
        return query_error("unclosed [ in LIKE pattern '" +
                           std::string(pattern) + "'");
      }
      i = k;
    } else {
      item.kind = PatternItem::Kind::kCharacter;
      item.character = ascii_lower(c);
    }
    items.push_back(std::move(item));
  }
  return items;
}

bool item_matches(const PatternItem& item, char32_t folded) {
  switch (item.kind) {
    case PatternItem::Kind::kOne:
      return true;
    case PatternItem::Kind::kCharacter:
      return item.character == folded;
    case PatternItem::Kind::kSet: {
      bool in_set = false;
      for (const auto& [low, high] : item.ranges) {
        if (folded >= low && folded <= high) in_set = true;
      }
      return in_set != item.negated;
    }
    case PatternItem::Kind::kAnyRun:
      break;
  }
  return false;
}

bool like(const std::vector<PatternItem>& pattern, std::string_view text) {
  std::u32string subject = code_points(text);
  for (char32_t& c : subject) c = ascii_lower(c);
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t p = 0;
  std::size_t s = 0;
  std::size_t run = kNone;  // the last % seen, to widen on a mismatch
  std::size_t run_start = 0;
  while (s < subject.size()) {
    if (p < pattern.size() && pattern[p].kind == PatternItem::Kind::kAnyRun) {
      run = p++;
      run_start = s;
    } else if (p < pattern.size() && item_matches(pattern[p], subject[s])) {
      ++p;
      ++s;
    } else if (run != kNone) {
      p = run + 1;
      s = ++run_start;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p].kind == PatternItem::Kind::kAnyRun)
    ++p;
  return p == pattern.size();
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
  return false;
}

int compare_reals(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

bool compare(const std::optional<Value>& value, Comparison comparison,
             const Literal& literal) {
  const bool is_null = !value || value->kind == Value::Kind::kNull;
  if (literal.kind == Literal::Kind::kNull) {
    if (comparison == Comparison::kEqual) return is_null;
    if (comparison == Comparison::kNotEqual) return !is_null;
    return false;
  }
  if (is_null) return false;
  switch (value->kind) {
    case Value::Kind::kText:
      if (literal.kind != Literal::Kind::kText) return false;
      return holds(comparison,
                   compare_ignoring_ascii_case(value->text, literal.text));
    case Value::Kind::kInteger: {
      std::optional<Integer> other;
      if (literal.kind == Literal::Kind::kInteger) other = literal.integer;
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
      if (!other || std::isnan(*other)) return false;
      return holds(comparison, compare_reals(value->real, *other));
    }
    case Value::Kind::kBoolean:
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

}  // namespace

struct WqlQuery::Condition {
  enum class Kind { kAnd, kOr, kNot, kCompare, kLike, kIsNull };
  Kind kind = Kind::kCompare;
  std::vector<Condition> operands;  // kAnd, kOr: two or more; kNot: one
  std::string property;
  Comparison comparison = Comparison::kEqual;
  Literal literal;
  std::vector<PatternItem> pattern;
  bool negated = false;  // IS NOT NULL
};

namespace {

using Condition = WqlQuery::Condition;

std::optional<Value> lookup(const RawRow& instance, std::string_view name) {
  for (const RawProperty& property : instance) {
    if (equal_ignoring_ascii_case(property.name, name)) {
      return read_value(property.cim_type & ~cim::kArrayFlag, property.value);
    }
  }
  return std::nullopt;
}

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
      return !evaluate(condition.operands.front(), instance);
    case Condition::Kind::kCompare:
      return compare(lookup(instance, condition.property), condition.comparison,
                     condition.literal);
    case Condition::Kind::kLike: {
      const auto value = lookup(instance, condition.property);
      return value && value->kind == Value::Kind::kText &&
             like(condition.pattern, value->text);
    }
    case Condition::Kind::kIsNull: {
      const auto value = lookup(instance, condition.property);
      const bool is_null = !value || value->kind == Value::Kind::kNull;
      return is_null != condition.negated;
    }
  }
  return false;
}

bool is_keyword(const Token& token, std::string_view keyword) {
  return token.kind == Token::Kind::kWord &&
         equal_ignoring_ascii_case(token.text, keyword);
}

bool is_reserved(const Token& token) {
  static constexpr std::string_view kReserved[] = {
      "SELECT", "FROM", "WHERE", "AND",  "OR",   "NOT",
      "LIKE",   "IS",   "NULL",  "TRUE", "FALSE"};
  for (std::string_view word : kReserved) {
    if (is_keyword(token, word)) return true;
  }
  return false;
}

std::string describe(const Token& token) {
  switch (token.kind) {
    case Token::Kind::kEnd:
      return "the end of the query";
    case Token::Kind::kText:
      return "a quoted text";
    case Token::Kind::kInteger:
      return "a number";
    case Token::Kind::kWord:
    case Token::Kind::kSymbol:
      return "'" + token.text + "'";
  }
  return "a token";
}

// Recursive descent over the tokens; the first error stops it.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  const std::optional<Error>& error() const { return error_; }
  bool failed() const { return error_.has_value(); }

  const Token& peek() const { return tokens_[position_]; }
  Token take() {
    Token token = tokens_[position_];
    if (token.kind != Token::Kind::kEnd) ++position_;
    return token;
  }
  bool at_end() const { return peek().kind == Token::Kind::kEnd; }

  bool accept_keyword(std::string_view keyword) {
    if (!is_keyword(peek(), keyword)) return false;
    ++position_;
    return true;
  }
  bool accept_symbol(std::string_view symbol) {
    if (peek().kind != Token::Kind::kSymbol || peek().text != symbol)
      return false;
    ++position_;
    return true;
  }

  void fail(const std::string& expected) {
    if (error_) return;
    error_ = query_error("expected " + expected + ", found " +
                         describe(peek()) + at(peek().offset));
  }

  void expect_keyword(std::string_view keyword) {
    if (!accept_keyword(keyword)) fail(std::string(keyword));
  }

  std::string name(const char* what) {
    if (peek().kind != Token::Kind::kWord || is_reserved(peek())) {
      fail(what);
      return {};
    }
    return take().text;
  }

  Condition disjunction(int depth) {
    Condition first = conjunction(depth);
    if (!is_keyword(peek(), "OR")) return first;
    Condition any;
    any.kind = Condition::Kind::kOr;
    any.operands.push_back(std::move(first));
    while (!failed() && accept_keyword("OR")) {
      any.operands.push_back(conjunction(depth));
    }
    return any;
  }

  Condition conjunction(int depth) {
    Condition first = unary(depth);
    if (!is_keyword(peek(), "AND")) return first;
    Condition all;
    all.kind = Condition::Kind::kAnd;
    all.operands.push_back(std::move(first));
    while (!failed() && accept_keyword("AND")) {
      all.operands.push_back(unary(depth));
    }
    return all;
  }

  Condition unary(int depth) {
    if (depth > kMaxConditionDepth) {
      if (!error_) error_ = query_error("condition nested too deeply");
      return {};
    }
    if (accept_keyword("NOT")) {
      Condition negation;
      negation.kind = Condition::Kind::kNot;
      negation.operands.push_back(unary(depth + 1));
      return negation;
    }
    if (accept_symbol("(")) {
      Condition inner = disjunction(depth + 1);
      if (!failed() && !accept_symbol(")")) fail("')'");
      return inner;
    }
    return predicate();
  }

  Condition predicate() {
    Condition condition;
    condition.property = name("a property name");
    if (failed()) return condition;
    if (accept_keyword("LIKE")) {
      if (peek().kind != Token::Kind::kText) {
        fail("a quoted LIKE pattern");
        return condition;
      }
      auto pattern = compile_pattern(take().text);
      if (!pattern) {
        error_ = pattern.error();
        return condition;
      }
      condition.kind = Condition::Kind::kLike;
      condition.pattern = std::move(pattern).value();
      return condition;
    }
    if (accept_keyword("IS")) {
      condition.kind = Condition::Kind::kIsNull;
      condition.negated = accept_keyword("NOT");
      if (!accept_keyword("NULL")) fail("NULL");
      return condition;
    }
    condition.kind = Condition::Kind::kCompare;
    static const std::pair<std::string_view, Comparison> kOperators[] = {
        {"=", Comparison::kEqual},        {"<>", Comparison::kNotEqual},
        {"!=", Comparison::kNotEqual},    {"<", Comparison::kLess},
        {"<=", Comparison::kLessEqual},   {">", Comparison::kGreater},
        {">=", Comparison::kGreaterEqual}};
    bool found = false;
    for (const auto& [symbol, comparison] : kOperators) {
      if (accept_symbol(symbol)) {
        condition.comparison = comparison;
        found = true;
        break;
      }
    }
    if (!found) {
      fail("a comparison, LIKE or IS");
      return condition;
    }
    condition.literal = literal();
    return condition;
  }

  Literal literal() {
    Literal out;
    const Token& token = peek();
    if (token.kind == Token::Kind::kText) {
      out.kind = Literal::Kind::kText;
      out.text = take().text;
    } else if (token.kind == Token::Kind::kInteger) {
      out.kind = Literal::Kind::kInteger;
      out.integer = take().integer;
    } else if (accept_keyword("TRUE")) {
      out.kind = Literal::Kind::kBoolean;
      out.boolean = true;
    } else if (accept_keyword("FALSE")) {
      out.kind = Literal::Kind::kBoolean;
      out.boolean = false;
    } else if (accept_keyword("NULL")) {
      out.kind = Literal::Kind::kNull;
    } else {
      fail("a value");
    }
    return out;
  }

 private:
  std::vector<Token> tokens_;
  std::size_t position_ = 0;
  std::optional<Error> error_;
};

}  // namespace

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return compare_ignoring_ascii_case(a, b) == 0;
}

WqlQuery::WqlQuery() = default;
WqlQuery::WqlQuery(WqlQuery&&) noexcept = default;
WqlQuery& WqlQuery::operator=(WqlQuery&&) noexcept = default;
WqlQuery::~WqlQuery() = default;

Result<WqlQuery> WqlQuery::parse(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return tokens.error();
  Parser parser(std::move(tokens).value());
  WqlQuery query;
  parser.expect_keyword("SELECT");
  if (!parser.failed() && parser.accept_symbol("*")) {
    query.select_all_ = true;
  } else if (!parser.failed()) {
    do {
      query.properties_.push_back(parser.name("a property name or *"));
    } while (!parser.failed() && parser.accept_symbol(","));
  }
  if (!parser.failed()) parser.expect_keyword("FROM");
  if (!parser.failed()) query.class_name_ = parser.name("a class name");
  if (!parser.failed() && parser.accept_keyword("WHERE")) {
    query.where_ = std::make_unique<Condition>(parser.disjunction(0));
  }
  if (!parser.failed() && !parser.at_end()) parser.fail("the end of the query");
  if (parser.error()) return *parser.error();
  return query;
}

bool WqlQuery::selects(std::string_view property) const {
  if (select_all_) return true;
  for (const std::string& name : properties_) {
    if (equal_ignoring_ascii_case(name, property)) return true;
  }
  return false;
}

bool WqlQuery::matches(const RawRow& instance) const {
  return where_ == nullptr || evaluate(*where_, instance);
}

}  // namespace quilmor::sim
