// The built agent run on a copy of the bundled sample desktop, storing into
// a database of the test's own: the fixture of the tests that follow the
// sample's BitLocker recovery password from its scan into custody.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/agent_process.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"

namespace quilmor::testing {

// The recovery password and protector identifier the sample's BitLocker
// sources hold, and the sample's machine UUID.
inline constexpr const char* kSamplePassword =
    "402127-319231-605473-126544-694419-581350-245487-111540";
inline constexpr const char* kSampleProtectorId =
    "{3F2A7C1E-9B4D-4E8A-A6C2-5D1B0E9F7A34}";
inline constexpr const char* kSampleUuid =
    "4C4C4544-0037-4B10-8032-B4C04F4D3233";

// The whole content of a file, bytes as they are.
std::string read_all(const std::filesystem::path& file);

class SampleDesktopRun : public ::testing::Test {
 protected:
  // The sample copied to machine(), an empty working folder, and the
  // agent's settings for the test's database.
  SampleDesktopRun();

  std::filesystem::path machine() const { return dir_.path() / "machine"; }
  // One run without cleaning; expects it to end with status 0.
  AgentRun run();
  // The volume turns unreadable: no flag, and neither tool answers.
  void lose_bitlocker_sources();
  // What the runs left behind: everything they printed, every file below
  // `folder` (the stand-in tools of the machine's bin/ aside) and every
  // column of every table.
  std::string everything_left(const std::filesystem::path& folder);

  TestDatabase db_;
  TempDir dir_;
  std::map<std::string, std::string> env_;
  std::vector<AgentRun> runs_;
};

}  // namespace quilmor::testing
