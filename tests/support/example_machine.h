// The bundled example machines (examples/machines/<name>) as the tests use
// them: copied, since every agent run writes its log under the machine's
// ProgramData.
#pragma once

#include <filesystem>
#include <string>

#include "support/machine_fixture.h"

namespace quilmor::testing {

// The sample office desktop: users, junk for the cleanup, BitLocker, Office.
inline constexpr const char* kOfficeDesktop = "office-desktop";

// Copies the example machine's folder to `to`, over what is there.
inline void copy_example_machine(const std::string& name,
                                 const std::filesystem::path& to) {
  std::filesystem::copy(
      std::string(QUILMOR_SOURCE_DIR) + "/examples/machines/" + name, to,
      std::filesystem::copy_options::recursive |
          std::filesystem::copy_options::overwrite_existing);
}

// The example machine written over the fixture's folder and loaded afresh.
inline void load_example_machine(MachineFixture& machine,
                                 const std::string& name) {
  copy_example_machine(name, machine.dir().path());
  machine.reload();
}

}  // namespace quilmor::testing
