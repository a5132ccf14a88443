#include "collector/gpu/gpu.h"

#include <gtest/gtest.h>

#include <string>

#include "support/collector_fixture.h"

namespace quilmor {
namespace {

using GpuCollectorTest = testing::CollectorTest<collect_gpu>;

TEST_F(GpuCollectorTest, EveryControllerInOrderWithFallbacks) {
  wmi_class("Win32_VideoController", R"([
    {"Name": " Grafica Integrada UHD 730 ", "DriverVersion": " 31.0.101.4502 ",
     "DriverDate": "20230606000000.000000-000", "AdapterRAM": 1073741824},
    {"Name": null, "DriverVersion": 3, "AdapterRAM": null},
    {"Name": "Microsoft Basic Display Adapter", "AdapterRAM": -1}])");
  const std::vector<GpuInfo> gpus = collect();
  ASSERT_EQ(gpus.size(), 3u);
  EXPECT_EQ(gpus[0].name, "Grafica Integrada UHD 730");
  EXPECT_EQ(gpus[0].driver_version, "31.0.101.4502");
  EXPECT_EQ(gpus[0].driver_date, "2023-06-06");
  EXPECT_EQ(gpus[0].vram_bytes, 1073741824u);
  EXPECT_EQ(gpus[1].name, "Unknown GPU");
  EXPECT_EQ(gpus[1].driver_version, "Unknown");
  EXPECT_EQ(gpus[1].driver_date, "");  // empty, not "Unknown"
  EXPECT_EQ(gpus[1].vram_bytes, 0u);
  EXPECT_EQ(gpus[2].vram_bytes, 0u);  // a negative figure is no size
}

TEST_F(GpuCollectorTest, DriverDateForms) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("20230412000000.000000-000")", "2023-04-12"},
      {R"("20230412")", "2023-04-12"},
      {R"("2023")", "2023"},
      {R"(" 2023 ")", " 2023 "},  // short values are kept untrimmed
      {R"("")", ""},
      {"20230412", ""},  // a number is not a date text
      {"null", ""},
      // Cut points inside a character: kept as it is.
      {"\"2023\u00e904120000\"", "2023-\u00e9-04"},
      {"\"20\u20ac30412\"", "20\u20ac30412"},
  };
  for (const auto& [date, expected] : cases) {
    wmi_class("Win32_VideoController",
              std::string(R"({"Name": "G", "DriverDate": )") + date + "}");
    const std::vector<GpuInfo> gpus = collect();
    ASSERT_EQ(gpus.size(), 1u) << date;
    EXPECT_EQ(gpus[0].driver_date, expected) << date;
  }
}

TEST_F(GpuCollectorTest, WideAdapterRamIsStoredAsReported) {
  // AdapterRAM is a uint32 that COM hands over as VT_I4: 4 GiB - 1 arrives
  // as -1 and must still read as the unsigned figure.
  wmi_class(
      "Win32_VideoController",
      R"({"AdapterRAM": {"cimtype": "uint32", "variant": "i4", "value": -1}})");
  const std::vector<GpuInfo> gpus = collect();
  ASSERT_EQ(gpus.size(), 1u);
  EXPECT_EQ(gpus[0].vram_bytes, 4294967295u);
}

TEST_F(GpuCollectorTest, NoWmiOrNoClassGivesNoAdapters) {
  EXPECT_TRUE(collect(false).empty());
  EXPECT_TRUE(collect(true).empty());
}

}  // namespace
}  // namespace quilmor
