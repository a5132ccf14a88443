/*
 * Reads one JSON document with a recursive-descent Parser that moves a single cursor (at_) over a
 * string_view and fills a JsonValue tree in place. Each parse step returns false at the first
 * fault, and that false travels up to document(), which reports the byte where the cursor stopped.
 * Nesting depth goes up by one for each object or array and is checked against kMaxJsonDepth
 * before descending. document() accepts a single value with only white space after it. Once a
 * value is built, member() finds an object member by name, and strip_json_space removes the layout
 * from a text without parsing it.
 */
#include "report/json_reader.h"

#include <cstdint>

#include "common/unicode.h"

namespace quilmor {
namespace {

// These are the four JSON white-space characters; any other control character, such as a vertical
// tab, is a fault.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<JsonValue> document() {
    JsonValue value;
    skip_space();
    // For example, "[1] x" stops after "]", skips the space, and fails at byte 4 because the text
    // does not end there.
    if (!parse_value(value, 0)) return fault();
    skip_space();
    if (at_ != text_.size()) return fault();
    return value;
  }

 private:
  Error fault() const {
    // at_ is where the cursor stopped, which can be past the start of the bad token: for "tru", it
    // stays at the "t".
    return Error{ErrorKind::kInvalid,
                 "JSON no válido en el byte " + std::to_string(at_)};
  }
  bool more() const { return at_ < text_.size(); }
  char peek() const { return text_[at_]; }
  void skip_space() {
    while (more() && is_space(peek())) ++at_;
  }
  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // The value must start out default-built: "null" leaves kind as kNull, and "false" leaves
  // boolean false, without setting them. Any character that starts no other value goes to
  // parse_number, which rejects it.
  bool parse_value(JsonValue& value, int depth) {
    if (!more()) return false;
    switch (peek()) {
      case '{':
        return parse_object(value, depth + 1);
      case '[':
        return parse_array(value, depth + 1);
      case '"':
        value.kind = JsonValue::Kind::kString;
        return parse_string(value.text);
      case 't':
        value.kind = JsonValue::Kind::kBool;
        value.boolean = true;
        return literal("true");
      case 'f':
        value.kind = JsonValue::Kind::kBool;
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return parse_number(value);
    }
  }

  bool parse_object(JsonValue& value, int depth) {
    // The top-level container is at depth 1, so 64 nested levels pass and a 65th is refused before
    // the parser recurses any deeper.
    if (depth > kMaxJsonDepth) return false;
    value.kind = JsonValue::Kind::kObject;
    ++at_;
    skip_space();
    if (more() && peek() == '}') return ++at_, true;
    for (;;) {
      skip_space();
      std::string name;
      // A trailing comma, as in {"a":1,}, fails here because a name must follow each comma.
      if (!more() || peek() != '"' || !parse_string(name)) return false;
      skip_space();
      if (!more() || peek() != ':') return false;
      ++at_;
      skip_space();
      JsonValue member;
      if (!parse_value(member, depth)) return false;
      // Duplicate names are all kept in document order; member() returns the first.
      value.members.push_back({std::move(name), std::move(member)});
      skip_space();
      if (!more()) return false;
      if (peek() == '}') return ++at_, true;
      if (peek() != ',') return false;
      ++at_;
    }
  }

  bool parse_array(JsonValue& value, int depth) {
    if (depth > kMaxJsonDepth) return false;
    value.kind = JsonValue::Kind::kArray;
    ++at_;
    skip_space();
    // "[1,]" fails because the "]" after the comma goes to parse_number and has no digits.
    if (more() && peek() == ']') return ++at_, true;
    for (;;) {
      skip_space();
      JsonValue item;
      if (!parse_value(item, depth)) return false;
      value.items.push_back(std::move(item));
      skip_space();
      if (!more()) return false;
      if (peek() == ']') return ++at_, true;
      if (peek() != ',') return false;
      ++at_;
    }
  }

  bool hex4(std::uint32_t& out) {
    // Exactly four hex digits are consumed, in either case; "00e9" gives 0xE9.
    if (at_ + 4 > text_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // Raw bytes are taken as they are; the caller's re-encoding check is what
  // proves the document is one of ours.
  bool parse_string(std::string& out) {
    // The caller has already seen the opening quote. The result is appended to `out`, which must
    // start empty.
    ++at_;  // the opening quote
    while (more()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      // Raw control bytes below 0x20 must be escaped in JSON, so an unescaped one fails.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (!more()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) {
              return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  bool digits() {
    const std::size_t start = at_;
    while (more() && peek() >= '0' && peek() <= '9') ++at_;
    return at_ > start;
  }

  // The text of the number is kept as written, for example "-1.5e-07", and not converted here. A
  // lone "-", "1." or "1e" fails because digits() finds none.
  bool parse_number(JsonValue& value) {
    const std::size_t start = at_;
    if (more() && peek() == '-') ++at_;
    if (!digits()) return false;
    if (more() && peek() == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (more() && (peek() == 'e' || peek() == 'E')) {
      ++at_;
      if (more() && (peek() == '+' || peek() == '-')) ++at_;
      if (!digits()) return false;
    }
    value.kind = JsonValue::Kind::kNumber;
    value.text = std::string(text_.substr(start, at_ - start));
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

const JsonValue* JsonValue::member(std::string_view name) const {
  // The search is linear and returns the first match, so a repeated name gives its earliest value.
  if (kind != Kind::kObject) return nullptr;
  for (const auto& [key, value] : members) {
    if (key == name) return &value;
  }
  return nullptr;
}

Result<JsonValue> parse_json(std::string_view text) {
  return Parser(text).document();
}

// Inside a string, a backslash and the byte after it are copied together, so \" does not end the
// string. For example, { "a b" : 1 } becomes {"a b":1}.
std::string strip_json_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (!is_space(c)) {
      out += c;
    }
  }
  return out;
}

}  // namespace quilmor
