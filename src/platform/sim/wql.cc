/*
 * Parses a WQL query of the form SELECT * or a property list, FROM a class name, then an optional
 * WHERE condition. The result is a WqlQuery that later answers which properties are selected and
 * which instances match. tokenize splits the text, then a recursive-descent Parser reads the
 * tokens: OR binds loosest, then AND, then NOT, parentheses and single predicates. The parser
 * records only its first error, and parse checks failed() before each step so nothing runs after
 * it. That error is returned in place of the query.
 */
#include "platform/sim/wql.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "platform/sim/wql_condition.h"
#include "platform/sim/wql_tokens.h"

namespace quilmor::sim {
namespace {

using wql::at_character;
using wql::Comparison;
using wql::compile_like_pattern;
using wql::Condition;
using wql::Literal;
using wql::query_error;
using wql::Token;
using wql::tokenize;

// Limits how deeply NOT and parentheses may nest; each level adds one to the depth unary receives.
constexpr int kMaxConditionDepth = 64;

bool is_keyword(const Token& token, std::string_view keyword) {
  return token.kind == Token::Kind::kWord && ascii_iequals(token.text, keyword);
}

// Keywords cannot serve as property or class names; the match ignores ASCII case, so "where" is
// reserved too.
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

  // Relies on the token list ending with a kEnd token: take and the accept methods never step past
  // it, so peek stays in range.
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

  // Keeps only the first error, whose message names the expected token, what was found and its
  // character offset.
  void fail(const std::string& expected) {
    if (error_) return;
    error_ = query_error("expected " + expected + ", found " +
                         describe(peek()) + at_character(peek().offset));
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

  // A single operand is returned unwrapped; "a OR b OR c" becomes one kOr with three operands, not
  // a nested pair.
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

  // Binds tighter than OR: "a AND b OR c" parses as (a AND b) OR c.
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
      // Returns an empty condition; the recorded error makes parse discard the whole tree.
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
    // After the property name, the next token picks the predicate: LIKE, IS [NOT] NULL, or a
    // comparison operator.
    if (accept_keyword("LIKE")) {
      if (peek().kind != Token::Kind::kText) {
        fail("a quoted LIKE pattern");
        return condition;
      }
      // The pattern is compiled at parse time, so a malformed one fails the query here rather than
      // during matching.
      auto pattern = compile_like_pattern(take().text);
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
    // Tokens are compared by whole text, so "<=" matches only when it arrives as one symbol token;
    // both "<>" and "!=" mean not equal.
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

  // A comparison value: quoted text, an integer, TRUE, FALSE or NULL; anything else records an
  // error.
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
      // Each name is pushed even after a failure; the error discards the query anyway.
      query.properties_.push_back(parser.name("a property name or *"));
    } while (!parser.failed() && parser.accept_symbol(","));
  }
  if (!parser.failed()) parser.expect_keyword("FROM");
  if (!parser.failed()) query.class_name_ = parser.name("a class name");
  if (!parser.failed() && parser.accept_keyword("WHERE")) {
    query.where_ = std::make_unique<wql::Condition>(parser.disjunction(0));
  }
  // Leftover tokens, such as a second FROM clause, make the query fail rather than being ignored.
  if (!parser.failed() && !parser.at_end()) parser.fail("the end of the query");
  if (parser.error()) return *parser.error();
  return query;
}

// Property names match ignoring ASCII case; with * every property is selected.
bool WqlQuery::selects(std::string_view property) const {
  if (select_all_) return true;
  for (const std::string& name : properties_) {
    if (ascii_iequals(name, property)) return true;
  }
  return false;
}

bool WqlQuery::matches(const RawRow& instance) const {
  // A query without WHERE matches every instance.
  return where_ == nullptr || wql::evaluate(*where_, instance);
}

}  // namespace quilmor::sim
