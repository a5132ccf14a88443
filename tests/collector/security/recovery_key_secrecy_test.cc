// The sample desktop's recovery password is captured in memory and shown
// nowhere: not on either console stream, not in the printed JSON, not in
// the cache file of an offline run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "support/agent_process.h"
#include "support/example_machine.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

// The recovery password held in the sample desktop's data. Each check below searches for it as a
// raw substring, so any stream or file carrying it verbatim fails.
constexpr const char* kPassword =
    "402127-319231-605473-126544-694419-581350-245487-111540";
// The protector identifier that may be shown in place of the password. The console line and both
// JSON forms must carry exactly this text.
constexpr const char* kProtectorId = "{3F2A7C1E-9B4D-4E8A-A6C2-5D1B0E9F7A34}";

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes, with no newline translation. A file that cannot be opened
  // yields an empty string, which cannot contain the password.
  return {std::istreambuf_iterator<char>(in), {}};
}

class RecoveryKeySecrecyTest : public ::testing::Test {
 protected:
  RecoveryKeySecrecyTest() {
    // gtest builds a new fixture for each test, so each test runs on its own copy of the sample
    // desktop and never sees the other test's cache.
    testing::copy_example_machine(testing::kOfficeDesktop,
                                  dir_.path() / "machine");
    // Creates the cwd folder inside the temp dir, so anything the agent writes relative to its
    // working directory is scanned by written_files.
    dir_.write("cwd/.keep", "");
  }
  testing::AgentRun run(const std::vector<std::string>& args) {
    // QUILMOR_MACHINE points the agent at the copied machine, and the working directory is the cwd
    // folder created in the constructor.
    return testing::run_agent_process(
        args, {{"QUILMOR_MACHINE", (dir_.path() / "machine").string()}},
        (dir_.path() / "cwd").string());
  }
  // Every file the run created or changed outside the stand-in tools.
  std::vector<std::filesystem::path> written_files() {
    std::vector<std::filesystem::path> files;
    // Walks the whole temp dir, including the machine copy, so the password written anywhere under
    // it is caught.
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (!e.is_regular_file()) continue;
      // Skips any file whose immediate parent folder is named bin, at whatever depth that folder
      // sits.
      if (e.path().parent_path().filename() == "bin") continue;
      files.push_back(e.path());
    }
    return files;
  }

  testing::TempDir dir_;
};

TEST_F(RecoveryKeySecrecyTest, OfflineRunShowsOnlyTheIdentifier) {
  const testing::AgentRun r = run({"--no-clean"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(std::string("[✓] BitLocker C: Activo y Clave de "
                                   "Recuperación custodiada (ID: ") +
                       kProtectorId + ").\n"),
            std::string::npos)
      << r.out;
  // Neither console stream may contain the password, on top of the identifier line being present.
  EXPECT_EQ(r.out.find(kPassword), std::string::npos);
  EXPECT_EQ(r.err.find(kPassword), std::string::npos);

  bool cache_written = false;
  for (const auto& file : written_files()) {
    const std::string text = read_all(file);
    EXPECT_EQ(text.find(kPassword), std::string::npos) << file;
    // Only the audit cache file is parsed as JSON; every other file is only searched for the
    // password.
    if (file.string().find("/cache/audit_") == std::string::npos) continue;
    cache_written = true;
    const auto cached = nlohmann::json::parse(text);
    // operator[] on a non-const json yields null for an absent key as well, so a dropped field
    // passes here just as an explicit null does.
    EXPECT_EQ(cached["security"]["bitlocker_recovery_key"], nullptr);
    EXPECT_EQ(cached["security"]["bitlocker_recovery_key_id"], kProtectorId);
    EXPECT_EQ(cached["security"]["bitlocker_enabled"], true);
  }
  // Fails a run that writes no audit cache, which would otherwise let the loop above pass with
  // nothing checked.
  EXPECT_TRUE(cache_written);
}

TEST_F(RecoveryKeySecrecyTest, PrintedJsonCarriesNull) {
  const testing::AgentRun r = run({"--json", "--no-clean"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find(kPassword), std::string::npos);
  EXPECT_EQ(r.err.find(kPassword), std::string::npos);
  // The JSON report follows other console text and starts at a line that is only "{"; parsing
  // begins just after that newline, at the brace.
  const std::size_t brace = r.out.find("\n{\n");
  ASSERT_NE(brace, std::string::npos) << r.out;
  const auto report = nlohmann::json::parse(r.out.substr(brace + 1));
  EXPECT_EQ(report["security"]["bitlocker_recovery_key"], nullptr);
  EXPECT_EQ(report["security"]["bitlocker_recovery_key_id"], kProtectorId);
}

}  // namespace
}  // namespace quilmor
