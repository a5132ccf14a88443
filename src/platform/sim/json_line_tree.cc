/*
 * Turns a profile file's bytes into UTF-8 text, then into a JsonNode tree where every value and
 * member name carries its line. decode_file handles the byte order mark and UTF-16LE input.
 * parse_json feeds the text to nlohmann-json's SAX reader through TrackedIterator, which writes
 * how far the reader has got into a pointer that TreeBuilder shares. On each event TreeBuilder
 * turns that position into a line with a binary search over the line-feed offsets. It keeps a
 * stack of open containers and attaches each finished value to its parent. The first error stops
 * the parse and becomes the reported FileError.
 */
#include "platform/sim/json_line_tree.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/unicode.h"

namespace quilmor::sim {
namespace {

std::size_t lines_in(std::u16string_view units) {
  return 1 + static_cast<std::size_t>(
                 std::count(units.begin(), units.end(), u'\n'));
}

// Walks the text for the JSON reader and leaves the position where the
// reader's callbacks can see it.
class TrackedIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Every copy the reader makes, including the one kept by post-increment, writes through the same
  // `furthest` pointer that the TreeBuilder reads.
  TrackedIterator(const char* at, const char** furthest)
      : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  // After each step *furthest_ points one past the last character the reader took.
  TrackedIterator& operator++() {
    ++at_;
    *furthest_ = at_;
    return *this;
  }
  TrackedIterator operator++(int) {
    TrackedIterator before = *this;
    ++*this;
    return before;
  }
  // Only the position is compared, which is what lets the end iterator stop the reader.
  bool operator==(const TrackedIterator& other) const {
    return at_ == other.at_;
  }
  bool operator!=(const TrackedIterator& other) const {
    return at_ != other.at_;
  }

 private:
  const char* at_;
  const char** furthest_;
};

// Builds the tree from the reader's events. Every event comes right after
// the reader took its token; the last character it took is that token's own
// (a quote, a bracket, a letter) or, after a number, the one that ended
// it, so the token's line counts the line feeds before that character.
class TreeBuilder {
 public:
  using json = nlohmann::json;

  // Line-feed offsets are gathered in ascending order, which line_before's lower_bound requires.
  TreeBuilder(const std::string& text, const char** furthest)
      : begin_(text.data()), furthest_(furthest) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') line_feeds_.push_back(i);
    }
  }

  std::size_t line_before(std::size_t offset) const {
    return 1 + static_cast<std::size_t>(std::lower_bound(line_feeds_.begin(),
                                                         line_feeds_.end(),
                                                         offset) -
                                        line_feeds_.begin());
  }

  std::size_t current_line() const {
    const auto taken = static_cast<std::size_t>(*furthest_ - begin_);
    return line_before(taken == 0 ? 0 : taken - 1);
  }

  bool null() { return add(node(JsonNode::Kind::kNull)); }
  bool boolean(bool value) {
    JsonNode n = node(JsonNode::Kind::kBoolean);
    n.boolean = value;
    return add(std::move(n));
  }
  // Non-negative integers become kUnsigned, so 5 always yields the same kind and kSigned holds
  // only negatives.
  bool number_integer(json::number_integer_t value) {
    if (value >= 0) return number_unsigned(static_cast<std::uint64_t>(value));
    JsonNode n = node(JsonNode::Kind::kSigned);
    n.signed_value = value;
    return add(std::move(n));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    JsonNode n = node(JsonNode::Kind::kUnsigned);
    n.unsigned_value = value;
    return add(std::move(n));
  }
  bool number_float(json::number_float_t value, const json::string_t&) {
    JsonNode n = node(JsonNode::Kind::kReal);
    n.real = value;
    return add(std::move(n));
  }
  bool string(json::string_t& value) {
    JsonNode n = node(JsonNode::Kind::kText);
    n.text = std::move(value);
    return add(std::move(n));
  }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return open(JsonNode::Kind::kObject); }
  // The name waits on the open object's frame until add attaches its value.
  bool key(json::string_t& name) {
    open_.back().key = std::move(name);
    open_.back().key_line = current_line();
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonNode::Kind::kArray); }
  bool end_array() { return close(); }
  // `position` counts the characters read, so position - 1 is the last one taken; returning false
  // ends the parse.
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    error_ = FileError{line_before(position == 0 ? 0 : position - 1),
                       reader_detail(ex.what())};
    return false;
  }

  std::optional<FileError>& error() { return error_; }
  JsonNode& root() { return root_; }

 private:
  // An array or object still being filled, plus the pending member name and its line when it is an
  // object.
  struct Frame {
    JsonNode node;
    std::string key;
    std::size_t key_line = 0;
  };

  // The reader's message without its own prefix and position.
  static std::string reader_detail(const std::string& what) {
    const std::string_view text = what;
    if (const auto column = text.find("column ");
        column != std::string_view::npos) {
      if (const auto colon = text.find(": ", column);
          colon != std::string_view::npos) {
        return std::string(text.substr(colon + 2));
      }
    }
    if (const auto bracket = text.find("] ");
        bracket != std::string_view::npos) {
      return std::string(text.substr(bracket + 2));
    }
    return what;
  }

  JsonNode node(JsonNode::Kind kind) const {
    JsonNode n;
    n.kind = kind;
    n.line = current_line();
    return n;
  }

  // With kMaxNesting at 100, at most a hundred containers can be open at once, and the next start
  // fails. A container's line is that of its opening bracket.
  bool open(JsonNode::Kind kind) {
    if (open_.size() >= kMaxNesting) {
      error_ = FileError{
          current_line(),
          "nested deeper than " + std::to_string(kMaxNesting) + " levels"};
      return false;
    }
    open_.push_back(Frame{node(kind), {}, 0});
    return true;
  }

  // A finished container joins its parent like any scalar, or becomes the root when it was
  // outermost.
  bool close() {
    JsonNode done = std::move(open_.back().node);
    open_.pop_back();
    return add(std::move(done));
  }

  // A value with no container open is the whole document. For an object the pending key is moved
  // out, so it names exactly one member.
  bool add(JsonNode value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& parent = open_.back();
    if (parent.node.kind == JsonNode::Kind::kArray) {
      parent.node.elements.push_back(std::move(value));
    } else {
      parent.node.members.push_back(
          JsonMember{std::move(parent.key), parent.key_line,
                     std::make_unique<JsonNode>(std::move(value))});
    }
    return true;
  }

  const char* begin_;
  const char** furthest_;
  std::vector<std::size_t> line_feeds_;
  std::vector<Frame> open_;
  JsonNode root_;
  std::optional<FileError> error_;
};

}  // namespace

std::optional<FileError> decode_file(std::string_view bytes,
                                     std::string& text) {
  switch (byte_order_mark(bytes)) {
    case ByteOrderMark::kUtf8:
      text = std::string(bytes.substr(3));
      return std::nullopt;
    case ByteOrderMark::kUtf16Be:
      return FileError{1,
                       "UTF-16 big-endian text is not read; save the file "
                       "as UTF-16LE or UTF-8"};
    case ByteOrderMark::kNone:
      text = std::string(bytes);
      return std::nullopt;
    case ByteOrderMark::kUtf16Le:
      break;
  }
  // The units after the FF FE mark. On an unpaired surrogate, bad_at indexes it, and the error's
  // line counts the feeds before it.
  const std::u16string units = utf16le_units(bytes.substr(2));
  std::size_t bad_at = 0;
  auto decoded = utf16_to_utf8(units, &bad_at);
  if (!decoded) {
    return FileError{lines_in(std::u16string_view(units).substr(0, bad_at)),
                     "unpaired UTF-16 surrogate"};
  }
  text = std::move(*decoded);
  // This is checked only after a clean decode, so a surrogate error is reported first. `text` is
  // already filled when this error is returned.
  if (bytes.size() % 2 != 0) {
    return FileError{lines_in(units), "UTF-16 text ends in half a character"};
  }
  return std::nullopt;
}

std::optional<FileError> parse_json(const std::string& text, JsonNode& root) {
  const char* furthest = text.data();
  TreeBuilder builder(text, &furthest);
  const bool ok = nlohmann::json::sax_parse(
      TrackedIterator(text.data(), &furthest),
      TrackedIterator(text.data() + text.size(), &furthest), &builder);
  // A builder error (depth, or the reader's own message) is preferred; a false result without one
  // falls back to generic text at the last line taken.
  if (!ok || builder.error()) {
    if (builder.error()) return builder.error();
    return FileError{builder.current_line(), "unreadable JSON"};
  }
  // `root` is replaced only when the parse succeeded.
  root = std::move(builder.root());
  return std::nullopt;
}

}  // namespace quilmor::sim
