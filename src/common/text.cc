#include "common/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "common/unicode_case_tables.h"
#include "common/unicode.h"

namespace quilmor {
namespace {

using Decoded = Utf8Char;

char ascii_lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

Decoded decode_at(std::string_view text, std::size_t pos) {
  return decode_utf8_char(text, pos);
}

// Appends the full case mapping of `cp` from one direction's tables.
void append_mapped(std::string& out, char32_t cp,
                   std::span<const case_tables::DeltaRun> runs,
                   std::span<const case_tables::Expansion> expansions) {
  const auto expansion =
      std::lower_bound(expansions.begin(), expansions.end(), cp,
                       [](const case_tables::Expansion& e, char32_t key) {
                         return e.from < key;
                       });
  if (expansion != expansions.end() && expansion->from == cp) {
    for (const char32_t target : expansion->to) {
      if (target != 0) append_utf8(out, target);
    }
    return;
  }
  // The last run starting at or before cp.
  const auto after =
      std::upper_bound(runs.begin(), runs.end(), cp,
                       [](char32_t key, const case_tables::DeltaRun& run) {
                         return key < run.first;
                       });
  if (after != runs.begin()) {
    const case_tables::DeltaRun& run = *(after - 1);
    if (cp <= run.last && (cp - run.first) % run.stride == 0) {
      cp = static_cast<char32_t>(static_cast<std::int64_t>(cp) + run.delta);
    }
  }
  append_utf8(out, cp);
}

// Maps every character; invalid bytes are copied unchanged so that a text
// that is not quite UTF-8 keeps every byte it had outside its letters.
std::string map_case(std::string_view text,
                     std::span<const case_tables::DeltaRun> runs,
                     std::span<const case_tables::Expansion> expansions,
                     bool to_upper_case) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {  // ASCII: no expansions, only the letters change
      char c = static_cast<char>(byte);
      if (to_upper_case && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (!to_upper_case && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      out.push_back(c);
      ++pos;
      continue;
    }
    const Decoded d = decode_at(text, pos);
    if (d.valid) {
      append_mapped(out, d.code_point, runs, expansions);
    } else {
      out.append(text.substr(pos, d.length));
    }
    pos += d.length;
  }
  return out;
}

// Start of the code point that ends at `end` (exclusive), if valid.
std::optional<Decoded> decode_before(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const std::size_t start = end - length;
    const Decoded d = decode_at(text, start);
    if (d.valid) {
      if (d.length == length) return d;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

bool is_white_space(char32_t cp) {
  static constexpr std::array<char32_t, 10> kSingles = {
      0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0};
  if (cp >= 0x09 && cp <= 0x0D) return true;
  if (cp >= 0x2000 && cp <= 0x200A) return true;
  for (std::size_t i = 0; i + 1 < kSingles.size(); ++i) {
    if (kSingles[i] == cp) return true;
  }
  return false;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (!d.valid || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const auto d = decode_before(text, end);
    if (!d || !is_white_space(d->code_point)) break;
    end -= d->length;
  }
  return text.substr(begin, end - begin);
}

// Every character maps the same way wherever it stands: the context rules
// of full case mapping are not applied. In particular Final_Sigma is not:
// U+03A3 always lower-cases to U+03C3, also at the end of a word
// ("ΟΔΟΣ" gives "οδοσ"), so that the result of lower-casing one piece of a
// text never depends on what surrounds it. Locale rules (Turkish dotless i,
// Lithuanian dot) do not apply either. Bytes that are not valid UTF-8 are
// copied unchanged.
std::string to_lower(std::string_view text) {
  return map_case(text, case_tables::lower_runs(),
                  case_tables::lower_expansions(), false);
}

std::string to_upper(std::string_view text) {
  return map_case(text, case_tables::upper_runs(),
                  case_tables::upper_expansions(), true);
}

// Compares bytes, so a fragment can match part of a multi-byte character
// only when it is itself not valid UTF-8. The empty fragment is in every
// text.
bool contains(std::string_view text, std::string_view fragment) {
  return text.find(fragment) != std::string_view::npos;
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool has_lf = end != std::string_view::npos;
    if (!has_lf) end = text.size();
    std::size_t line_end = end;
    if (has_lf && line_end > start && text[line_end - 1] == '\r') --line_end;
    result.emplace_back(text.substr(start, line_end - start));
    start = has_lf ? end + 1 : end;
  }
  return result;
}

// The separator is one byte, so it must be an ASCII character for the two
// halves to stay valid UTF-8.
std::optional<std::pair<std::string, std::string>> split_at_first(
    std::string_view text, char separator) {
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(text.substr(0, at)),
                   std::string(text.substr(at + 1))};
}

// An empty `from` occurs nowhere: the text comes back unchanged.
std::string replace_all(std::string_view text, std::string_view from,
                        std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos;
       at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& parts,
                 std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

// Each maximal subpart of an invalid sequence becomes one U+FFFD (see
// decode_at), the practice the Unicode standard recommends and the WHATWG
// Encoding Standard requires: "\xF1\x80\x80" gives one U+FFFD, "\xC0\xAF"
// gives two.
std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    if (d.valid) {
      out.append(bytes.substr(pos, d.length));
    } else {
      append_utf8(out, 0xFFFD);
    }
    pos += d.length;
  }
  return out;
}

std::string escape_control_characters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto hex_byte = [](std::string& out, unsigned value) {
    out += "\\x";
    out.push_back(kHex[(value >> 4) & 0xF]);
    out.push_back(kHex[value & 0xF]);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) {
        hex_byte(out, byte);
      } else {
        out.push_back(text[pos]);
      }
      ++pos;
      continue;
    }
    const Utf8Char c = decode_utf8_char(text, pos);
    if (!c.valid) {
      for (std::size_t i = 0; i < c.length; ++i) {
        hex_byte(out, static_cast<unsigned char>(text[pos + i]));
      }
    } else if (c.code_point <= 0x9F) {
      out += "\\u00";
      out.push_back(kHex[(c.code_point >> 4) & 0xF]);
      out.push_back(kHex[c.code_point & 0xF]);
    } else {
      out.append(text, pos, c.length);
    }
    pos += c.length;
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower_char(c);
  return lowered;
}

}  // namespace quilmor
