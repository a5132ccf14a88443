// A small streaming JSON writer for the report documents. It knows two
// layouts that differ only in white space, escapes strings the one way the
// stored documents use, and writes 32-bit floats in their shortest
// round-trip form. The caller is trusted to nest calls correctly (a key only
// directly inside an object, one value after each key); misuse is caught by
// assertions in debug builds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quilmor {

enum class JsonLayout {
  // Two spaces per level, members and elements on their own lines, ": "
  // after keys; empty containers as "{}" and "[]".
  kPretty,
  // No white space at all outside strings.
  kCompact,
};

class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout) : layout_(layout) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The name of the next member of the innermost object.
  void key(std::string_view name);

  // UTF-8 text is written as is; only '"', '\\' and U+0000..U+001F are
  // escaped.
  void string(std::string_view text);
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  // Non-finite values are written as null (see format_f32).
  void f32(float value);
  void boolean(bool value);
  void null();

  // The text written so far: no leading white space, no trailing line feed.
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Frame {
    bool is_object = false;
    bool has_members = false;
  };

  void begin_value();
  void open(char bracket, bool is_object);
  void close(char bracket, bool is_object);
  void new_line(std::size_t level);
  void raw(std::string_view text);

  JsonLayout layout_;
  std::string out_;
  std::vector<Frame> frames_;
  bool after_key_ = false;
};

// The JSON number form of a 32-bit float: "null" when not finite, "0.0" or
// "-0.0" for zero, otherwise the shortest digits that read back as the same
// float, positional with at least one decimal when the decimal exponent is
// in -6..12 (50.0, 0.25, 0.000001, 1000000000000.0), scientific otherwise
// (1e+13, 1.5e-7, 3.4028235e+38).
std::string format_f32(float value);

}  // namespace quilmor
