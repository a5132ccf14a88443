// The bundled sample machines, run end to end with --json.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "common/civil_time.h"
#include "support/agent_process.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

nlohmann::ordered_json report_of(const std::string& machine) {
  testing::TempDir cwd;
  const auto run = testing::run_agent_process(
      {"--json", "--no-clean"},
      {{"QUILMOR_MACHINE",
        std::string(QUILMOR_SOURCE_DIR) + "/examples/machines/" + machine}},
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

TEST(ExampleMachines, OfficeDesktopShowsItsHardware) {
  const auto r = report_of("office-desktop");
  const auto& board = r["motherboard"];
  EXPECT_EQ(board["product"], "0K8J2X");
  EXPECT_EQ(board["bios_version"], "1.21.0");
  EXPECT_EQ(board["bios_date"], "2023-08-15");
  EXPECT_EQ(board["boot_mode"], "UEFI");
  EXPECT_EQ(board["secure_boot_enabled"], true);
  EXPECT_EQ(board["tpm"]["present"], true);
  EXPECT_EQ(board["tpm"]["spec_version"], "2.0");  // the registry's, not WMI's
  const auto& cpu = r["cpu"];
  EXPECT_EQ(cpu["name"], "12th Gen Intel(R) Core(TM) i5-12500");
  EXPECT_EQ(cpu["threads_logical"], 12);
  EXPECT_EQ(cpu["win11_compatible"], true);
  const auto& drives = r["storage"]["physical_drives"];
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0]["bus_type"], "NVMe SSD");
  EXPECT_EQ(drives[0]["size_bytes"], 512105932800u);
  EXPECT_EQ(drives[1]["bus_type"], "IDE");
  EXPECT_EQ(drives[1]["serial_number"], "AH4M5HJ8T2L9");
  // The unmounted recovery partition and the empty optical drive are left
  // out.
  const auto& volumes = r["storage"]["logical_volumes"];
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0]["letter"], "C:");
  EXPECT_EQ(volumes[1]["letter"], "D:");
  EXPECT_EQ(volumes[1]["label"], "Datos");
  ASSERT_EQ(r["gpu"].size(), 1u);
  EXPECT_EQ(r["gpu"][0]["driver_date"], "2023-06-06");
  EXPECT_EQ(r["gpu"][0]["vram_bytes"], 1073741824u);
  ASSERT_EQ(r["network"].size(), 1u);
  EXPECT_EQ(r["network"][0]["mac_address"], "3C:7C:3F:1A:2B:4D");
  EXPECT_EQ(r["network"][0]["ip_addresses"],
            nlohmann::ordered_json::array(
                {"192.168.10.47", "fe80::8d3b:1f2a:6c4e:9b71"}));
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
