// .reg bytes: a refused file names its line; an accepted one loads into the
// simulated registry, and every key it names then opens and reads back
// through the registry decoding as valid UTF-8.
#include <cstdint>
#include <string>

#include "collector/query/registry.h"
#include "common/text.h"
#include "common/unicode.h"
#include "fuzz_support.h"
#include "platform/sim/reg_file.h"
#include "platform/sim/sim_registry.h"

using namespace quilmor;

namespace {

// The deepest key path an accepted file may hold, checked against each section below.
constexpr std::size_t kMaxKeyDepth = 512;

void check_value_text(const RegistryValue& value) {
  const auto text = reg_value_to_text(value);
  if (!text) {
    // Text is refused only for the two numeric kinds, whose data can have the wrong length for its
    // type.
    FUZZ_REQUIRE(
        value.kind == reg_type::kDword || value.kind == reg_type::kQword,
        "only a number of the wrong length is refused: " +
            text.error().message);
    return;
  }
  FUZZ_REQUIRE(is_valid_utf8(*text), "reg_value_to_text: invalid UTF-8");
  if (value.kind == reg_type::kDword) {
    std::uint32_t number = 0;
    // Reads data[3] down to data[0], which is little-endian order: bytes 01 02 00 00 give 0x0201,
    // that is 513.
    for (int k = 3; k >= 0; --k) number = (number << 8) | value.data[k];
    FUZZ_REQUIRE(*text == std::to_string(number),
                 "REG_DWORD " + *text + " is not its little-endian value");
  }
}

void read_key(Registry& registry, const sim::RegSection& section) {
  std::string path;
  for (const std::u16string& name : section.path) {
    const auto part = utf16_to_utf8(name);
    // Returning here skips the whole key, because one part of its path cannot be named in UTF-8.
    if (!part) return;  // an unpaired surrogate has no UTF-8 path
    if (!path.empty()) path += '\\';
    path += *part;
  }
  // The parts are joined with backslashes, the separator the registry uses in key paths.
  auto key = open_reg_key(registry, section.root, path, RegistryView::kNative);
  // A later section may have deleted the key.
  if (!key) return;
  for (const std::string& name : enum_reg_subkey_names(key.value())) {
    FUZZ_REQUIRE(is_valid_utf8(name), "a sub-key name of invalid UTF-8");
  }
  for (const auto& [name, value] : enum_reg_values(key.value())) {
    FUZZ_REQUIRE(is_valid_utf8(name), "a value name of invalid UTF-8");
    check_value_text(value);
    if (const auto text = read_reg_string(key.value(), name)) {
      FUZZ_REQUIRE(is_valid_utf8(*text), "read_reg_string: invalid UTF-8");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  // "fuzz.reg" is the label that a refusal message has to begin with.
  const auto sections = sim::parse_reg_file(bytes, "fuzz.reg");
  if (!sections) {
    FUZZ_REQUIRE(sections.error().kind == ErrorKind::kInvalid,
                 "a refused file is not kInvalid");
    FUZZ_REQUIRE(fuzz::names_a_line(sections.error().message, "fuzz.reg"),
                 "the error names no line: " + sections.error().message);
    return 0;
  }
  for (const sim::RegSection& section : *sections) {
    FUZZ_REQUIRE(section.path.size() <= kMaxKeyDepth,
                 "a key path deeper than 512 levels was accepted");
    for (const sim::RegValueEdit& edit : section.values) {
      // A removal carries no type or data, so it has nothing to format.
      if (edit.remove) continue;
      check_value_text(RegistryValue{edit.type, edit.data});
    }
  }

  const std::string& root = fuzz::scratch_folder();
  // The loader reads files from root/registry, so the same bytes are written there; after parsing
  // alone they must also load.
  fuzz::write_file(root + "/registry/fuzz.reg", bytes);
  auto registry = sim::load_sim_registry(root, {});
  FUZZ_REQUIRE(registry.ok(),
               "parsed alone but failed to load: " + registry.error().message);
  for (const sim::RegSection& section : *sections) {
    // Removed sections are skipped, because the key they name need not exist after loading.
    if (!section.remove) read_key(*registry.value(), section);
  }
  return 0;
}
