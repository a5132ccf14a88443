/*
 * Runs the built agent on a copy of the sample desktop. The constructor copies the sample and sets
 * the agent's environment, and run() records each result. everything_left joins those outputs with
 * the files below a folder and a dump of the test database.
 */
#include "support/mariadb_sample_desktop.h"

#include <fstream>
#include <sstream>

namespace quilmor::testing {

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

SampleDesktopRun::SampleDesktopRun() {
  std::filesystem::copy(
      std::string(QUILMOR_SOURCE_DIR) + "/examples/machines/office-desktop",
      machine(), std::filesystem::copy_options::recursive);
  dir_.write("cwd/.keep", "");
  env_ = db_.agent_env();
  env_["QUILMOR_MACHINE"] = machine().string();
}

AgentRun SampleDesktopRun::run() {
  AgentRun r = run_agent_process({"--no-clean"}, env_, dir_.str() + "/cwd");
  EXPECT_EQ(r.status, 0);
  runs_.push_back(r);
  return r;
}

void SampleDesktopRun::lose_bitlocker_sources() {
  std::filesystem::remove(machine() / "registry/bitlocker.reg");
  for (const char* tool : {"manage-bde.exe", "powershell"}) {
    // Truncating replaces each tool with a script that exits with 1.
    std::ofstream(machine() / "bin" / tool, std::ios::trunc)
        << "#!/bin/sh\nexit 1\n";
  }
}

std::string SampleDesktopRun::everything_left(
    const std::filesystem::path& folder) {
  std::string everything;
  for (const AgentRun& r : runs_) everything += r.out + r.err;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // Skips files in any folder named bin, not only the machine's.
    if (entry.path().parent_path().filename() == "bin") continue;
    everything += read_all(entry.path());
  }
  return everything + db_.sql().dump_all_tables();
}

}  // namespace quilmor::testing
