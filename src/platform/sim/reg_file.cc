/*
 * Parses the text of a .reg registry export into RegSection records for the simulated registry.
 * parse_reg_file first decodes the bytes to UTF-16 (UTF-16LE after a byte-order mark, otherwise
 * strict UTF-8), then Parser splits the text into lines and walks them once: the header picks the
 * dialect, each [key] line opens a section, and each value line becomes a RegValueEdit holding a
 * registry type number and its little-endian data bytes. Value lines under a deleted key or a root
 * the simulation does not hold are checked but discarded, and each error names the file and a
 * 1-based line.
 */
#include "platform/sim/reg_file.h"

#include <optional>
#include <utility>

#include "common/unicode.h"

namespace quilmor::sim {
namespace {

using View = std::u16string_view;

// Registry value type numbers as Windows stores them; any other type can still arrive through
// hex(N).
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kRegMultiSz = 7;

// The deepest key path a [key] line may name, counted below the root.
constexpr std::size_t kMaxKeyDepth = 512;

Error file_error(const std::string& label, std::size_t line,
                 const std::string& detail) {
  return Error{ErrorKind::kInvalid,
               label + ": line " + std::to_string(line) + ": " + detail};
}

// Counts line feeds so an error found after decoding can still name a line.
std::size_t count_line_feeds(View text) {
  std::size_t count = 0;
  for (char16_t unit : text) count += unit == u'\n';
  return count;
}

Result<std::u16string> decode_file(std::string_view bytes,
                                   const std::string& label) {
  const ByteOrderMark mark = byte_order_mark(bytes);
  if (mark == ByteOrderMark::kUtf16Le) {
    std::u16string units = utf16le_units(bytes.substr(2));
    // An odd byte count leaves half a unit after the mark; the error points at the last line, one
    // past the line feeds decoded.
    if (bytes.size() % 2 != 0) {
      return file_error(label, count_line_feeds(units) + 1,
                        "the UTF-16 text ends in half a character");
    }
    return units;
  }
  // A UTF-8 byte-order mark is three bytes and is skipped before decoding.
  const std::size_t start = mark == ByteOrderMark::kUtf8 ? 3 : 0;
  std::size_t bad_at = 0;
  auto units = utf8_to_utf16_strict(bytes.substr(start), &bad_at);
  if (!units) {
    std::size_t line = 1;
    for (std::size_t k = start; k < start + bad_at; ++k)
      line += bytes[k] == '\n';
    return file_error(label, line,
                      "the text is neither UTF-16LE with a byte-order mark "
                      "nor valid UTF-8");
  }
  return std::move(*units);
}

bool is_blank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

View trim_left(View text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

View trim_right(View text) {
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

char16_t ascii_upper(char16_t unit) {
  // Subtracting 32 maps 'a' (0x61) to 'A' (0x41); every other unit, non-ASCII included, compares
  // as it is.
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
}

// Case-insensitive comparison with an ASCII word.
bool starts_with_word(View text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // The word's bytes are widened through unsigned char so they compare as code points, not as
    // negative chars.
    if (ascii_upper(text[i]) != ascii_upper(static_cast<char16_t>(
                                    static_cast<unsigned char>(word[i])))) {
      return false;
    }
  }
  return true;
}

bool equals_word(View text, std::string_view word) {
  return text.size() == word.size() && starts_with_word(text, word);
}

// Case-sensitive, unlike equals_word; used for the header lines.
bool equals_exactly(View text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (text[i] != static_cast<char16_t>(static_cast<unsigned char>(word[i]))) {
      return false;
    }
  }
  return true;
}

int hex_digit(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  return -1;
}

// Reads 1 to `max_digits` hex digits at `pos`.
std::optional<std::uint32_t> read_hex(View text, std::size_t& pos,
                                      std::size_t max_digits) {
  std::uint32_t number = 0;
  std::size_t digits = 0;
  while (pos < text.size() && hex_digit(text[pos]) >= 0) {
    // Too many digits fail instead of overflowing: a limit of 8 keeps the value within 32 bits,
    // and "ff" under a limit of 2 gives 255.
    if (++digits > max_digits) return std::nullopt;
    number = (number << 4) | static_cast<std::uint32_t>(hex_digit(text[pos]));
    ++pos;
  }
  // An empty run, e.g. "dword:" followed by nothing, is rejected.
  if (digits == 0) return std::nullopt;
  return number;
}

// What may follow a value's data on its line: blanks and a comment.
bool only_comment_left(View rest) {
  // A semicolon starts a comment, as on whole lines.
  rest = trim_left(rest);
  return rest.empty() || rest.front() == u';';
}

// Text for a message: the units as UTF-8, anything odd as '?'.
std::string printable(View text) {
  std::string out;
  for (char16_t unit : text) {
    out.push_back(unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?');
  }
  return out;
}

// Writes each UTF-16 unit low byte first, e.g. 'A' (0x0041) becomes 41 00.
void append_units_le(std::vector<std::uint8_t>& data, View units) {
  for (char16_t unit : units) {
    data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
}

enum class RootMatch { kKept, kNotSimulated, kUnknown };

// `root` is set only when the result is kKept.
RootMatch match_root(View name, RegistryRoot& root) {
  if (equals_word(name, "HKEY_LOCAL_MACHINE") || equals_word(name, "HKLM")) {
    root = RegistryRoot::kLocalMachine;
    return RootMatch::kKept;
  }
  if (equals_word(name, "HKEY_CURRENT_USER") || equals_word(name, "HKCU")) {
    root = RegistryRoot::kCurrentUser;
    return RootMatch::kKept;
  }
  // Roots that exist on Windows but not in the simulation are accepted and their sections dropped,
  // rather than rejected as unknown.
  for (const char* other : {"HKEY_CLASSES_ROOT", "HKCR", "HKEY_USERS", "HKU",
                            "HKEY_CURRENT_CONFIG", "HKCC"}) {
    if (equals_word(name, other)) return RootMatch::kNotSimulated;
  }
  return RootMatch::kUnknown;
}

class Parser {
 public:
  // Splits on line feeds and drops a CR before each one; since the loop runs while start <= size,
  // text ending in a line feed yields a final empty line and empty text yields one empty line. The
  // views point into the decoded text, which must outlive the parser.
  Parser(View text, const std::string& label) : label_(label) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find(u'\n', start);
      if (end == View::npos) end = text.size();
      View line = text.substr(start, end - start);
      if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
      lines_.push_back(line);
      start = end + 1;
    }
  }

  Result<std::vector<RegSection>> run() {
    std::size_t i = 0;
    while (i < lines_.size() && trim_left(lines_[i]).empty()) ++i;
    const View header =
        i < lines_.size() ? trim_right(trim_left(lines_[i])) : View();
    // The header is trimmed but compared case-sensitively; REGEDIT4 switches hex string data to
    // single-byte characters.
    if (equals_exactly(header, "REGEDIT4")) {
      narrow_strings_ = true;
    } else if (!equals_exactly(header,
                               "Windows Registry Editor Version 5.00")) {
      return error(i < lines_.size() ? i + 1 : 1,
                   "expected the header \"Windows Registry Editor Version "
                   "5.00\" or \"REGEDIT4\"");
    }
    for (++i; i < lines_.size(); ++i) {
      const View text = trim_left(lines_[i]);
      if (text.empty() || text.front() == u';') continue;
      if (text.front() == u'[') {
        // A section error ends the whole parse; no partial result is returned.
        if (Status s = section(text, i + 1); !s) return s.error();
      } else if (text.front() == u'"' || text.front() == u'@') {
        // A value line before any [key] line has no section to belong to.
        if (state_ == State::kNone) {
          return error(i + 1, "a value line before the first [key] line");
        }
        RegValueEdit edit;
        if (Status s = value(i, edit); !s) return s.error();
        // Only kept sections collect values; in a dropped section the line is parsed just to
        // validate it.
        if (state_ == State::kKept)
          sections_.back().values.push_back(std::move(edit));
      } else {
        return error(i + 1, "expected a [key] line, \"name\"=value or @=value");
      }
    }
    return std::move(sections_);
  }

 private:
  // kDropped: a deleted key, or a root the simulation does not hold; its
  // value lines are checked and then ignored.
  enum class State { kNone, kKept, kDropped };

  Error error(std::size_t line, const std::string& detail) const {
    return file_error(label_, line, detail);
  }

  Status section(View text, std::size_t line) {
    const View full = trim_right(text);
    if (full.size() < 2 || full.back() != u']') {
      return error(line, "a key line must end with ]");
    }
    View inner = full.substr(1, full.size() - 2);
    RegSection s;
    s.line = line;
    // A leading '-' as in "[-HKEY_CURRENT_USER\Software\X]" asks for the key's deletion.
    if (!inner.empty() && inner.front() == u'-') {
      s.remove = true;
      inner.remove_prefix(1);
    }
    std::vector<View> parts;
    // Splits on backslashes: "HKCU\A\B" gives HKCU, A and B; a doubled or trailing backslash
    // yields an empty part, rejected below.
    for (std::size_t start = 0;;) {
      const std::size_t end = inner.find(u'\\', start);
      parts.push_back(
          inner.substr(start, end == View::npos ? View::npos : end - start));
      if (end == View::npos) break;
      start = end + 1;
    }
    switch (match_root(parts.front(), s.root)) {
      case RootMatch::kKept:
        break;
      case RootMatch::kNotSimulated:
        // No section is pushed, so the following value lines are validated and then ignored.
        state_ = State::kDropped;
        return {};
      case RootMatch::kUnknown:
        return error(line, "unknown root key \"" + printable(parts.front()) +
                               "\" (expected HKEY_LOCAL_MACHINE or "
                               "HKEY_CURRENT_USER)");
    }
    // Windows' registry is at most 512 levels deep; the limit also bounds
    // the recursion that builds and frees the key tree.
    if (parts.size() - 1 > kMaxKeyDepth) {
      // Depth counts the parts after the root, so a path with exactly 512 names below the root
      // still passes.
      return error(line, "a key path deeper than " +
                             std::to_string(kMaxKeyDepth) + " levels");
    }
    for (std::size_t k = 1; k < parts.size(); ++k) {
      if (parts[k].empty())
        return error(line, "empty key name in the key path");
      s.path.emplace_back(parts[k]);
    }
    // "[-HKCU]" leaves an empty path, which would mean deleting the root itself.
    if (s.remove && s.path.empty()) {
      return error(line, "a root key cannot be deleted");
    }
    // A deletion's section is still recorded, with `remove` set, but its value lines are ignored
    // afterwards.
    state_ = s.remove ? State::kDropped : State::kKept;
    sections_.push_back(std::move(s));
    return {};
  }

  // A quoted text at `pos` (which holds the opening quote), escapes
  // resolved; `pos` ends after the closing quote.
  Status quoted(View text, std::size_t& pos, std::u16string& out,
                std::size_t line, const char* what) const {
    // Skips the opening quote.
    ++pos;
    while (pos < text.size()) {
      const char16_t unit = text[pos++];
      if (unit == u'"') return {};
      if (unit != u'\\') {
        out.push_back(unit);
        continue;
      }
      // A backslash that ends the line falls through to the missing-quote error.
      if (pos >= text.size()) break;
      const char16_t escaped = text[pos++];
      switch (escaped) {
        case u'\\':
        case u'"':
          out.push_back(escaped);
          break;
        case u'n':
          out.push_back(u'\n');
          break;
        case u'r':
          out.push_back(u'\r');
          break;
        // \0 yields a NUL unit inside the text.
        case u'0':
          out.push_back(u'\0');
          break;
        default:
          return error(line, std::string("unknown escape \\") +
                                 printable(View(&escaped, 1)) + " in " + what +
                                 " (a backslash is written \\\\)");
      }
    }
    return error(line, std::string(what) + " is missing its closing quote");
  }

  // One value line at lines_[i]; `i` moves past continuation lines.
  Status value(std::size_t& i, RegValueEdit& edit) {
    const View text = trim_left(lines_[i]);
    const std::size_t line = i + 1;
    std::size_t pos = 0;
    // '@' names the key's default value, whose name stays empty.
    if (text.front() == u'@') {
      pos = 1;
    } else if (Status s = quoted(text, pos, edit.name, line, "the value name");
               !s) {
      return s;
    }
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != u'=') {
      return error(line, "expected = after the value name");
    }
    ++pos;
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    const View data = text.substr(pos);
    if (data.empty()) return error(line, "the value has no data");

    // A quoted text becomes REG_SZ: UTF-16LE units plus a two-byte terminator, e.g. "ab" gives 61
    // 00 62 00 00 00.
    if (data.front() == u'"') {
      std::size_t at = 0;
      std::u16string content;
      if (Status s = quoted(data, at, content, line, "the text"); !s) return s;
      if (!only_comment_left(data.substr(at))) {
        return error(line, "unexpected text after the closing quote");
      }
      edit.type = kRegSz;
      append_units_le(edit.data, content);
      edit.data.push_back(0);
      edit.data.push_back(0);
      return {};
    }
    // A lone '-' asks for the value's deletion, with no type or data.
    if (data.front() == u'-') {
      if (!only_comment_left(data.substr(1))) {
        return error(line, "unexpected text after -");
      }
      edit.remove = true;
      return {};
    }
    // The number is stored little-endian: dword:0000002a gives 2a 00 00 00, and dword:2a the same.
    if (starts_with_word(data, "dword:")) {
      std::size_t at = 6;
      const auto number = read_hex(data, at, 8);
      if (!number || !only_comment_left(data.substr(at))) {
        return error(line, "dword: takes one to eight hex digits");
      }
      edit.type = kRegDword;
      for (int shift = 0; shift < 32; shift += 8) {
        edit.data.push_back(
            static_cast<std::uint8_t>((*number >> shift) & 0xFF));
      }
      return {};
    }
    // Plain "hex:" means REG_BINARY; "hex(2):" sets type 2 (REG_EXPAND_SZ) with the bytes as
    // written.
    if (starts_with_word(data, "hex")) {
      std::size_t at = 3;
      edit.type = kRegBinary;
      if (at < data.size() && data[at] == u'(') {
        ++at;
        const auto type = read_hex(data, at, 8);
        if (!type || at >= data.size() || data[at] != u')') {
          return error(
              line, "hex(N): takes a hex type number of one to eight digits");
        }
        edit.type = *type;
        ++at;
      }
      if (at >= data.size() || data[at] != u':') {
        return error(line, "expected : after hex or hex(N)");
      }
      // hex_bytes may move `i` past continuation lines, so the caller's loop resumes after them.
      if (Status s = hex_bytes(data.substr(at + 1), i, edit.data); !s) return s;
      // Widening gives each byte a zero high byte, e.g. 41 00 becomes 41 00 00 00.
      if (narrow_strings_ &&
          (edit.type == kRegSz || edit.type == kRegExpandSz ||
           edit.type == kRegMultiSz)) {
        // REGEDIT4 files hold string data as single-byte characters.
        std::vector<std::uint8_t> wide;
        wide.reserve(edit.data.size() * 2);
        for (std::uint8_t b : edit.data) {
          wide.push_back(b);
          wide.push_back(0);
        }
        edit.data = std::move(wide);
      }
      return {};
    }
    return error(line,
                 "unrecognised value data (expected \"text\", -, dword:, "
                 "hex: or hex(N):)");
  }

  // Comma-separated bytes, continued on the next line after a trailing
  // backslash. Comment lines between continuation lines are skipped.
  Status hex_bytes(View first, std::size_t& i, std::vector<std::uint8_t>& out) {
    View segment = first;
    for (;;) {
      const std::size_t line = i + 1;
      if (const std::size_t comment = segment.find(u';');
          comment != View::npos) {
        segment = segment.substr(0, comment);
      }
      segment = trim_right(segment);
      const bool continued = !segment.empty() && segment.back() == u'\\';
      if (continued) segment.remove_suffix(1);
      std::size_t pos = 0;
      for (;;) {
        while (pos < segment.size() && is_blank(segment[pos])) ++pos;
        if (pos >= segment.size()) break;
        // A byte is one or two hex digits, so "1,2" is accepted as 01 02.
        const auto byte = read_hex(segment, pos, 2);
        if (!byte)
          return error(
              line, "hex data are bytes of two hex digits separated by commas");
        out.push_back(static_cast<std::uint8_t>(*byte));
        while (pos < segment.size() && is_blank(segment[pos])) ++pos;
        // A trailing comma is allowed, as in "00,01,\" before a continuation line.
        if (pos >= segment.size()) break;
        if (segment[pos] != u',') {
          return error(
              line, "hex data are bytes of two hex digits separated by commas");
        }
        ++pos;
      }
      if (!continued) return {};
      do {
        // A continuation backslash on the last line ends the data quietly.
        if (i + 1 >= lines_.size()) return {};
        // Comment lines are skipped; a blank line becomes an empty segment that is not continued,
        // so it ends the data.
        segment = trim_left(lines_[++i]);
      } while (!segment.empty() && segment.front() == u';');
    }
  }

  // A reference: the caller's label must outlive the parser, as file_label does in parse_reg_file.
  const std::string& label_;
  std::vector<View> lines_;
  std::vector<RegSection> sections_;
  // Which section the latest [key] line left open, deciding whether value lines are kept.
  State state_ = State::kNone;
  bool narrow_strings_ = false;
};

}  // namespace

// The decoded text stays alive in `text` for the whole parse, which the parser's line views
// require.
Result<std::vector<RegSection>> parse_reg_file(std::string_view bytes,
                                               const std::string& file_label) {
  auto text = decode_file(bytes, file_label);
  if (!text) return text.error();
  Parser parser(text.value(), file_label);
  return parser.run();
}

}  // namespace quilmor::sim
