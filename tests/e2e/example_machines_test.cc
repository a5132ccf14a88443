// The bundled sample machines, run end to end with --json.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "common/civil_time.h"
#include "support/agent_process.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

// The JSON document the agent printed for the machine with --json. Runs on
// a copy, so that the run log it writes under ProgramData stays out of the
// source tree.
std::string report_text_of(const std::string& machine) {
  testing::TempDir cwd;
  const std::filesystem::path copy = cwd.path() / "machine";
  std::filesystem::copy(
      std::string(QUILMOR_SOURCE_DIR) + "/examples/machines/" + machine, copy,
      std::filesystem::copy_options::recursive |
          std::filesystem::copy_options::copy_symlinks);
  const auto run = testing::run_agent_process(
      {"--json", "--no-clean"}, {{"QUILMOR_MACHINE", copy.string()}},
      cwd.str());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::size_t brace = run.out.find("\n{\n");
  if (brace == std::string::npos) {
    ADD_FAILURE() << run.out;
    return "{}";
  }
  return run.out.substr(brace + 1);
}

nlohmann::ordered_json report_of(const std::string& machine) {
  return nlohmann::ordered_json::parse(report_text_of(machine));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::int64_t days_since(const CivilDate& date) {
  return std::time(nullptr) / 86'400 - days_from_civil(date);
}

// The whole report of the sample desktop, as printed, against its golden
// file. The values that depend on the day of the run are checked here and
// stand in the golden file as placeholders; everything else, key order and
// number forms included, must match byte for byte. Among what the golden
// file shows: the OS named Windows 11 although its registry still says 10,
// the TPM version taken from the registry rather than from WMI, and the
// unmounted recovery partition and the empty optical drive left out of the
// volumes.
TEST(ExampleMachines, OfficeDesktopPrintsItsGoldenReport) {
  const std::string text = report_text_of("office-desktop");
  const auto report = nlohmann::ordered_json::parse(text);

  const std::string stamp = report["timestamp_utc"];
  EXPECT_TRUE(std::regex_match(
      stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}\+00:00)")))
      << stamp;
  EXPECT_EQ(report["os"]["days_since_last_patch"], days_since({2024, 4, 9}));
  const auto& users = report["users"];
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0]["days_inactive"], nullptr);  // never logged on
  EXPECT_EQ(users[1]["last_logon"], "2024-04-12");
  EXPECT_EQ(users[1]["days_inactive"], days_since({2024, 4, 12}));

  std::string normalised =
      std::regex_replace(text, std::regex(R"re(("timestamp_utc": )"[^"]*")re"),
                         "$1\"<run time>\"");
  normalised = std::regex_replace(
      normalised, std::regex(R"re(("days_since_last_patch": )\d+)re"),
      "$1\"<days since the last patch>\"");
  normalised = std::regex_replace(normalised,
                                  std::regex(R"re(("days_inactive": )\d+)re"),
                                  "$1\"<days since the last logon>\"");
  const std::string golden =
      read_file(std::string(QUILMOR_SOURCE_DIR) +
                "/tests/e2e/golden/office_desktop_report.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(normalised, golden);
}

TEST(ExampleMachines, MachineWithoutWmiKeepsDefaultsAndReadsTheRegistry) {
  const auto r = report_of("no-wmi");
  const auto& system = r["system"];
  EXPECT_EQ(system["hostname"], "KIOSCO-02");
  EXPECT_EQ(system["uuid"], "UNKNOWN-UUID");
  EXPECT_EQ(system["domain_workgroup"], "WORKGROUP");
  for (const char* key :
       {"manufacturer", "model", "system_family", "serial_number"}) {
    EXPECT_EQ(system[key], nullptr) << key;
  }
  const auto& os = r["os"];
  EXPECT_EQ(os["name"], "Windows 10 Pro");
  EXPECT_EQ(os["version_display"], "22H2");
  EXPECT_EQ(os["build"], "19045");
  EXPECT_EQ(os["ubr"], 3794);
  EXPECT_EQ(os["install_date"], "2020-10-29T19:38:40+00:00");
  EXPECT_EQ(os["last_patch_date"], nullptr);
  EXPECT_EQ(os["days_since_last_patch"], nullptr);
  EXPECT_EQ(os["win11_compatible"], false);
  EXPECT_EQ(r["memory"]["total_capacity_bytes"], 8457814016u);
  EXPECT_EQ(r["memory"]["modules"].size(), 0u);
  EXPECT_EQ(r["users"].size(), 0u);
}

}  // namespace
}  // namespace quilmor
