/*
 * Splits query text into tokens in one left-to-right pass, and parses decimal integers as a sign
 * plus a 64-bit magnitude. Each token keeps its starting offset so that errors can name a
 * position. A successful pass ends with one kEnd token placed after any trailing whitespace.
 * query_error and at_character build the kInvalid messages.
 */
#include "platform/sim/wql_tokens.h"

#include <charconv>
#include <system_error>
#include <utility>

namespace quilmor::sim::wql {

std::optional<Integer> parse_integer(std::string_view text) {
  Integer out;
  if (!text.empty() && text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  // Only one leading - is allowed; "+5", "--5" and " 5" are rejected. Values above 2^64-1 fail in
  // from_chars.
  if (text.empty() || text.front() < '0' || text.front() > '9')
    return std::nullopt;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, out.magnitude);
  if (ec != std::errc() || end != last) return std::nullopt;
  return out;
}

namespace {

bool is_word_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_word_char(char c) { return is_word_start(c) || (c >= '0' && c <= '9'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Error query_error(std::string detail) {
  return Error{ErrorKind::kInvalid, "invalid query: " + std::move(detail)};
}

std::string at_character(std::size_t offset) {
  // Offset 0 gives " at character 1".
  return " at character " + std::to_string(offset + 1);
}

Result<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (true) {
    // Only space, tab, CR and LF separate tokens.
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
    // Keywords, class and property names all come out as words: a letter or _ followed by letters,
    // digits or _.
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
      // Digits running into a letter or '.', as in "12ab" or "1.5", are an error, so real literals
      // cannot be written.
      if (end < text.size() && (is_word_char(text[end]) || text[end] == '.')) {
        return query_error("malformed number" + at_character(i));
      }
      const auto number = parse_integer(text.substr(i, end - i));
      if (!number ||
          (number->negative && number->magnitude > (std::uint64_t{1} << 63))) {
        return query_error("number out of range" + at_character(i));
      }
      token.kind = Token::Kind::kInteger;
      token.integer = *number;
      i = end;
    } else if (c == '\'' || c == '"') {
      std::size_t end = i + 1;
      std::string unescaped;
      // A backslash takes the next character as it is, including either quote. The other quote
      // character is plain text, and a doubled quote is not an escape: 'a''b' gives two texts.
      while (end < text.size() && text[end] != c) {
        if (text[end] == '\\') {
          ++end;
          // A backslash at the very end leaves the text unterminated.
          if (end == text.size()) break;
        }
        unescaped.push_back(text[end]);
        ++end;
      }
      if (end == text.size())
        return query_error("unterminated text" + at_character(i));
      token.kind = Token::Kind::kText;
      token.text = std::move(unescaped);
      // Skips the closing quote.
      i = end + 1;
    } else {
      static constexpr std::string_view kTwoChar[] = {"<>", "!=", "<=", ">="};
      token.kind = Token::Kind::kSymbol;
      // Two-character symbols are tried first so that "<=" is not read as < followed by =. Near
      // the end, substr yields a single character, which matches none of them.
      for (std::string_view symbol : kTwoChar) {
        if (text.substr(i, 2) == symbol) token.text = std::string(symbol);
      }
      if (token.text.empty()) {
        // Any other character, such as . or a lone !, is an error.
        if (std::string_view("*,()=<>").find(c) == std::string_view::npos) {
          return query_error(std::string("unexpected character '") + c + "'" +
                             at_character(i));
        }
        token.text = std::string(1, c);
      }
      i += token.text.size();
    }
    tokens.push_back(std::move(token));
  }
}

}  // namespace quilmor::sim::wql
