/*
 * Turns a class file's bytes into instance rows. The text is decoded and parsed into a JSON tree
 * with line numbers, and each instance object becomes a row whose properties are converted by
 * json_property_value. The top level may be one object (one instance) or an array of objects, and
 * a blank file yields no rows. Any problem stops reading and is reported as a line error.
 */
#include "platform/sim/wmi_class_file.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/text.h"
#include "platform/sim/json_line_tree.h"
#include "platform/sim/wmi_json_value.h"

namespace quilmor::sim {
namespace {

// Phrases a JSON kind for error messages; signed and unsigned both read as an integer.
const char* kind_name(JsonNode::Kind kind) {
  switch (kind) {
    case JsonNode::Kind::kNull:
      return "null";
    case JsonNode::Kind::kBoolean:
      return "a boolean";
    case JsonNode::Kind::kSigned:
    case JsonNode::Kind::kUnsigned:
      return "an integer";
    case JsonNode::Kind::kReal:
      return "a number";
    case JsonNode::Kind::kText:
      return "a text";
    case JsonNode::Kind::kArray:
      return "an array";
    case JsonNode::Kind::kObject:
      return "an object";
  }
  return "a value";
}

bool only_blanks(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
  });
}

Result<RawRow> read_instance(const JsonNode& object) {
  RawRow instance;
  for (const JsonMember& member : object.members) {
    // Names are compared ignoring ASCII case, so "Name" and "name" in one object count as a
    // duplicate; the check scans the row built so far.
    for (const RawProperty& earlier : instance) {
      if (ascii_iequals(earlier.name, member.name)) {
        return line_error(member.line,
                          "property \"" + member.name + "\" appears twice");
      }
    }
    auto value = json_property_value(*member.value, member.line);
    if (!value) return value.error();
    instance.push_back(
        RawProperty{member.name, value->cim_type, std::move(value->variant)});
  }
  return instance;
}

}  // namespace

Result<std::vector<RawRow>> read_class_file(const std::string& bytes) {
  std::string text;
  if (auto bad = decode_file(bytes, text)) {
    return line_error(bad->line, bad->detail);
  }
  // A file of only spaces, tabs and line breaks is an empty class rather than a parse error.
  if (only_blanks(text)) return std::vector<RawRow>{};
  JsonNode root;
  if (auto bad = parse_json(text, root)) {
    return line_error(bad->line, bad->detail);
  }
  std::vector<RawRow> instances;
  // A lone object is taken as a file with one instance.
  if (root.kind == JsonNode::Kind::kObject) {
    auto instance = read_instance(root);
    if (!instance) return instance.error();
    instances.push_back(std::move(instance).value());
    return instances;
  }
  if (root.kind != JsonNode::Kind::kArray) {
    return line_error(root.line,
                      std::string("the file holds ") + kind_name(root.kind) +
                          ", not an array of instances or one instance");
  }
  // Every element must be an object; a null or number element fails the whole file rather than
  // being skipped.
  for (const JsonNode& element : root.elements) {
    if (element.kind != JsonNode::Kind::kObject) {
      return line_error(element.line,
                        std::string("an instance must be an object, not ") +
                            kind_name(element.kind));
    }
    auto instance = read_instance(element);
    if (!instance) return instance.error();
    instances.push_back(std::move(instance).value());
  }
  return instances;
}

}  // namespace quilmor::sim
