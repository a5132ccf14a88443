// A small JSON reader for the documents this agent wrote itself (the cache
// files). It keeps numbers as their text, so that each caller converts them
// into the exact type it stores, and it bounds nesting, so that a damaged
// or hostile file cannot exhaust the stack. It is written by hand, not on
// nlohmann-json as the simulated machine's profile reader is, because it
// keeps integers' text and strings' raw bytes as written (nlohmann gives
// the text of floats alone and refuses bad UTF-8 before the report's own
// check), names the byte of a fault in the message the console shows,
// builds for Windows without another library, and so leaves nlohmann to be
// its independent oracle in the cache file fuzz target.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace quilmor {

struct JsonMemberValue;

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // kString: the decoded UTF-8; kNumber: as written
  std::vector<JsonValue> items;          // kArray
  std::vector<JsonMemberValue> members;  // kObject

  // The member of that name, or null when absent or not an object.
  const JsonValue* member(std::string_view name) const;
};

// A struct, not std::pair: a pair needs JsonValue complete where JsonValue
// itself is still being defined, which clang refuses.
struct JsonMemberValue {
  std::string name;
  JsonValue value;
};

inline constexpr int kMaxJsonDepth = 64;

// One whole document (white space around it allowed). Fails with kInvalid
// and the byte offset of the first fault.
Result<JsonValue> parse_json(std::string_view text);

// The document with every white space outside strings removed; the text
// itself is not checked.
std::string strip_json_space(std::string_view text);

}  // namespace quilmor
