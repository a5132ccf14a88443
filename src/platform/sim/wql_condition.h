// The condition of a WQL query and its evaluation against one instance
// (wql.h describes the rules).
#pragma once

#include <string>
#include <vector>

#include "platform/sim/wql_like.h"
#include "platform/sim/wql_tokens.h"
#include "platform/wmi_port.h"

namespace quilmor::sim::wql {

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

// The WHERE tree.
struct Condition {
  enum class Kind { kAnd, kOr, kNot, kCompare, kLike, kIsNull };
  Kind kind = Kind::kCompare;
  std::vector<Condition> operands;  // kAnd, kOr: two or more; kNot: one
  std::string property;
  Comparison comparison = Comparison::kEqual;
  Literal literal;
  LikePattern pattern;
  bool negated = false;  // IS NOT NULL
};

// Whether the instance (its properties with their CIM types and values)
// meets the condition.
bool evaluate(const Condition& condition, const RawRow& instance);

}  // namespace quilmor::sim::wql
