// The bundled sample machines, run end to end with --json.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/civil_time.h"
#include "support/agent_process.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

// Runs on a copy, so that the run log it writes under ProgramData stays out
// of the source tree.
nlohmann::ordered_json report_of(const std::string& machine) {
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
    return {};
  }
  return nlohmann::ordered_json::parse(run.out.substr(brace + 1));
}

std::int64_t days_since(const CivilDate& date) {
  return std::time(nullptr) / 86'400 - days_from_civil(date);
}

TEST(ExampleMachines, OfficeDesktopShowsItsIdentityAndOs) {
  const auto r = report_of("office-desktop");
  const auto& system = r["system"];
  EXPECT_EQ(system["hostname"], "PC-CONTA-07");
  EXPECT_EQ(system["uuid"], "4C4C4544-0037-4B10-8032-B4C04F4D3233");
  EXPECT_EQ(system["domain_workgroup"], "contabilidad.example.local");
  EXPECT_EQ(system["uptime_seconds"], 285734);
  EXPECT_EQ(system["manufacturer"], "Sistemas Andinos S.A.");
  EXPECT_EQ(system["model"], "Estacion Serie 7 SFF");
  EXPECT_EQ(system["system_family"], "Serie 7");
  EXPECT_EQ(system["serial_number"], "SA7K2M3");
  const auto& os = r["os"];
  EXPECT_EQ(os["name"], "Windows 11 Pro");  // the registry still says 10
  EXPECT_EQ(os["version_display"], "23H2");
  EXPECT_EQ(os["build"], "22631");
  EXPECT_EQ(os["ubr"], 3465);
  EXPECT_EQ(os["install_date"], "2023-11-02T13:53:08+00:00");
  EXPECT_EQ(os["last_patch_date"], "2024-04-09");
  EXPECT_EQ(os["days_since_last_patch"], days_since({2024, 4, 9}));
  EXPECT_EQ(os["win11_compatible"], true);
  const auto& memory = r["memory"];
  EXPECT_EQ(memory["total_capacity_bytes"], 17012359168u);
  EXPECT_EQ(memory["slots_total"], 4);
  ASSERT_EQ(memory["modules"].size(), 2u);
  EXPECT_EQ(memory["modules"][1]["bank_label"], "BANK 2");
  EXPECT_EQ(memory["modules"][1]["part_number"], "MS4D8G32C22S");
  EXPECT_EQ(memory["modules"][1]["memory_type"], "DDR4");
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
