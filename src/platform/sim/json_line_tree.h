// JSON files of a machine profile read with the line of every value and
// member name, so every complaint about a profile can name its line. It is
// built on nlohmann-json's SAX reader, not on report/json_reader.h, because
// a profile needs what that reader gives and the cache file reader does
// not: typed numbers checked for range, UTF-8 checked, and the position of
// every token for its line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilmor::sim {

// ConvertTo-Json's deepest setting is 100; a file nested deeper is not a
// capture.
inline constexpr std::size_t kMaxNesting = 100;

struct FileError {
  std::size_t line = 0;
  std::string detail;
};

struct JsonNode;

struct JsonMember {
  std::string name;
  std::size_t line = 0;  // of the name
  std::unique_ptr<JsonNode> value;
};

struct JsonNode {
  enum class Kind {
    kNull,
    kBoolean,
    kSigned,
    kUnsigned,
    kReal,
    kText,
    kArray,
    kObject
  };
  Kind kind = Kind::kNull;
  std::size_t line = 0;
  bool boolean = false;
  std::int64_t signed_value = 0;     // kSigned, always below zero
  std::uint64_t unsigned_value = 0;  // kUnsigned
  double real = 0;                   // kReal
  std::string text;                  // kText
  std::vector<JsonNode> elements;    // kArray
  std::vector<JsonMember> members;   // kObject

  const JsonNode* member(std::string_view name) const {
    for (const JsonMember& m : members) {
      if (m.name == name) return m.value.get();
    }
    return nullptr;
  }
};

// The file's bytes as UTF-8: UTF-16LE after an FF FE mark, UTF-8 (its mark
// dropped) otherwise. Whether UTF-8 is well-formed is left to the JSON
// reader, which checks it.
std::optional<FileError> decode_file(std::string_view bytes, std::string& text);

// Parses the whole text; any error of the reader (malformed text, invalid
// UTF-8, a number out of range, nesting deeper than kMaxNesting) is a
// FileError with its line.
std::optional<FileError> parse_json(const std::string& text, JsonNode& root);

}  // namespace quilmor::sim
