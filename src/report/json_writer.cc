/*
 * Streams JSON text into out_ in call order, either laid out with line breaks and indentation or
 * compact. frames_ holds one Frame for each open object or array, recording its kind and whether
 * it already has a member, and that record decides where each comma goes. after_key_ joins a key
 * to the value that follows it. The assertions enforce the call order: key() only inside an
 * object, exactly one value after each key, and each close matching its open. format_f32 prints
 * floats with the shortest digits that read back to the same value.
 */
#include "report/json_writer.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace quilmor {
namespace {

// Integers through std::to_chars: exact, no locale, no leading zeros.
template <class Int>
void append_integer(std::string& out, Int value) {
  // 24 bytes hold any 64-bit integer: at most 20 digits plus a sign.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  assert(ec == std::errc());
  out.append(buffer, end);
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0f]);
        } else {
          // Includes U+007F and every byte of a multi-byte UTF-8 sequence.
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string format_f32(float value) {
  // NaN and the infinities have no JSON form, so they are written as null. Zero keeps its sign:
  // "-0.0" or "0.0".
  if (!std::isfinite(value)) return "null";
  if (value == 0.0f) return std::signbit(value) ? "-0.0" : "0.0";

  // Scientific form without a precision gives the shortest round-trip
  // digits, e.g. "-1.5e-07"; it is taken apart and laid out again.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 std::chars_format::scientific);
  assert(ec == std::errc());
  const std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e_pos = sci.find('e');
  const bool negative = sci.front() == '-';

  std::string digits;
  // The digits are the mantissa's digits with the sign and the point removed: "-1.5e-07" gives
  // "15", and the exponent is -7.
  for (char c : sci.substr(0, e_pos)) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  std::string out = negative ? "-" : "";
  // Exponents from -6 to 12 are written as plain decimals. For example, 1.5 ("1.5e+00", point_at
  // 1) gives "1.5", 100 ("1e+02", point_at 3) gives "100.0", and 0.001 ("1e-03", point_at -2)
  // gives "0.001".
  if (exponent >= -6 && exponent <= 12) {
    // digits[0] is worth 10^exponent, so point_at digits precede the point.
    const int point_at = exponent + 1;
    const auto count = static_cast<int>(digits.size());
    if (point_at <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point_at), '0');
      out += digits;
    } else if (point_at >= count) {
      out += digits;
      out.append(static_cast<std::size_t>(point_at - count), '0');
      out += ".0";
    } else {
      const auto split = static_cast<std::size_t>(point_at);
      out += digits.substr(0, split);
      out += '.';
      out += digits.substr(split);
    }
  } else {
    // Other exponents keep the scientific form without padding the exponent: "1.5e-07" becomes
    // "1.5e-7", and a single digit such as 1e20 gives "1e+20".
    out += digits.front();
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    append_integer(out, std::abs(exponent));
  }
  return out;
}

void JsonWriter::begin_object() { open('{', true); }
void JsonWriter::end_object() { close('}', true); }
void JsonWriter::begin_array() { open('[', false); }
void JsonWriter::end_array() { close(']', false); }

void JsonWriter::key(std::string_view name) {
  // A comma goes before every member except the first. The key starts a new line at the depth of
  // the open frames, and the value that follows joins its line.
  assert(!frames_.empty() && frames_.back().is_object && !after_key_);
  Frame& frame = frames_.back();
  if (frame.has_members) out_.push_back(',');
  frame.has_members = true;
  new_line(frames_.size());
  append_escaped(out_, name);
  raw(layout_ == JsonLayout::kPretty ? ": " : ":");
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  begin_value();
  append_escaped(out_, text);
}

void JsonWriter::u64(std::uint64_t value) {
  begin_value();
  append_integer(out_, value);
}

void JsonWriter::i64(std::int64_t value) {
  begin_value();
  append_integer(out_, value);
}

void JsonWriter::f32(float value) {
  begin_value();
  raw(format_f32(value));
}

void JsonWriter::boolean(bool value) {
  begin_value();
  raw(value ? "true" : "false");
}

void JsonWriter::null() {
  begin_value();
  raw("null");
}

// Places the separator and line break that precede a value. A value after a
// key continues the key's line; an array element starts a line of its own.
void JsonWriter::begin_value() {
  // The value after a key only clears the flag, because key() has already placed the comma and the
  // line break.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no container, so nothing precedes it.
  if (frames_.empty()) return;
  Frame& frame = frames_.back();
  assert(!frame.is_object);
  if (frame.has_members) out_.push_back(',');
  frame.has_members = true;
  new_line(frames_.size());
}

void JsonWriter::open(char bracket, bool is_object) {
  begin_value();
  out_.push_back(bracket);
  frames_.push_back(Frame{is_object, false});
}

void JsonWriter::close(char bracket, bool is_object) {
  assert(!frames_.empty() && frames_.back().is_object == is_object &&
         !after_key_);
  (void)is_object;
  // An empty container closes right after its bracket, as {} or []. Otherwise the closing bracket
  // goes on a new line, indented at the parent's depth.
  const bool had_members = frames_.back().has_members;
  frames_.pop_back();
  if (had_members) new_line(frames_.size());
  out_.push_back(bracket);
}

void JsonWriter::new_line(std::size_t level) {
  // The compact layout adds no white space at all; the pretty layout indents two spaces per open
  // level.
  if (layout_ != JsonLayout::kPretty) return;
  out_.push_back('\n');
  out_.append(2 * level, ' ');
}

void JsonWriter::raw(std::string_view text) { out_.append(text); }

}  // namespace quilmor
