// Reader of registry export files (.reg) as Windows' regedit and
// `reg export` write them. Names are kept as raw UTF-16 units, so an export
// holding an unpaired surrogate reaches the registry port as it would on
// Windows; string data becomes the bytes Windows stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_port.h"
#include "platform/result.h"

namespace quilmor::sim {

// One `"name"=...` or `@=...` line (with its continuation lines).
struct RegValueEdit {
  std::u16string name;  // empty for the default value (@)
  bool remove = false;  // "name"=- deletes the value
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;  // REG_SZ text: UTF-16LE with one NUL
};

// One `[KEY]` or `[-KEY]` section and the value lines under it.
struct RegSection {
  RegistryRoot root = RegistryRoot::kLocalMachine;
  std::vector<std::u16string> path;  // the key names below the root
  bool remove = false;  // [-KEY] deletes the key and everything below it
  std::vector<RegValueEdit> values;
  std::size_t line = 0;  // of the section's header line
};

// Parses one file's bytes: UTF-16LE with a byte-order mark, or UTF-8 with
// or without one. The first line is "Windows Registry Editor Version 5.00"
// or "REGEDIT4". Sections under roots the simulation does not hold
// (HKEY_CLASSES_ROOT, HKEY_USERS, HKEY_CURRENT_CONFIG) are checked and
// left out. A malformed file is a kInvalid error "<file>: line N: ...",
// where <file> is `file_label`.
Result<std::vector<RegSection>> parse_reg_file(std::string_view bytes,
                                               const std::string& file_label);

}  // namespace quilmor::sim
