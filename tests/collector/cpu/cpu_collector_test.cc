/*
 * Checks collect_cpu against a simulated machine: each test writes Win32_Processor rows as JSON
 * through wmi_class, runs collect() and checks the CpuInfo it returns. The expected defaults are
 * "Unknown CPU", "Unknown", one core, one thread and 2000 MHz; each field that has no usable value
 * keeps its default.
 */
#include <gtest/gtest.h>

#include <string>

#include "collector/cpu/cpu.h"
#include "support/collector_fixture.h"

namespace quilmor {
namespace {

using CpuCollectorTest = testing::CollectorTest<collect_cpu>;

// Only the first entry is read: the AMD entry's 8 cores never show, and the name loses its
// surrounding spaces.
TEST_F(CpuCollectorTest, FirstProcessorTrimmedAndJudged) {
  wmi_class("Win32_Processor", R"([
    {"Name": "  Intel(R) Core(TM) i5-10400 CPU @ 2.90GHz ", "Manufacturer": "GenuineIntel",
     "SocketDesignation": "", "NumberOfCores": 6, "NumberOfLogicalProcessors": 12,
     "MaxClockSpeed": 2904},
    {"Name": "AMD Ryzen 7 1700 Eight-Core Processor", "NumberOfCores": 8}])");
  const CpuInfo cpu = collect();
  EXPECT_EQ(cpu.name, "Intel(R) Core(TM) i5-10400 CPU @ 2.90GHz");
  EXPECT_EQ(cpu.manufacturer, "GenuineIntel");
  EXPECT_EQ(cpu.socket, "");  // an empty text stays empty
  EXPECT_EQ(cpu.cores_physical, 6u);
  EXPECT_EQ(cpu.threads_logical, 12u);
  EXPECT_EQ(cpu.base_clock_mhz, 2904u);
  EXPECT_TRUE(cpu.win11_compatible);
}

// A single object rather than an array counts as the one processor; a negative count, a quoted
// number, a fraction and a null text each leave their field at its default.
TEST_F(CpuCollectorTest, NumbersOfAnotherKindKeepTheDefaults) {
  wmi_class("Win32_Processor", R"({"Name": "Virtual CPU", "NumberOfCores": -4,
    "NumberOfLogicalProcessors": "8", "MaxClockSpeed": 2400.5,
    "Manufacturer": null})");
  const CpuInfo cpu = collect();
  EXPECT_EQ(cpu.cores_physical, 1u);
  EXPECT_EQ(cpu.threads_logical, 1u);
  EXPECT_EQ(cpu.base_clock_mhz, 2000u);
  EXPECT_EQ(cpu.manufacturer, "Unknown");
  EXPECT_EQ(cpu.socket, "Unknown");
  EXPECT_FALSE(cpu.win11_compatible);  // one core fails the floor
}

// 4294967298 is 2^32 + 2, so its low 32 bits give 2 cores.
TEST_F(CpuCollectorTest, WideCountsKeepTheirLow32Bits) {
  wmi_class("Win32_Processor", R"({"Name": "Virtual CPU",
    "NumberOfCores": {"cimtype": "uint64", "variant": "bstr", "value": "4294967298"},
    "MaxClockSpeed": 3000})");
  const CpuInfo cpu = collect();
  EXPECT_EQ(cpu.cores_physical, 2u);
  EXPECT_TRUE(cpu.win11_compatible);
}

TEST_F(CpuCollectorTest, MissingSourcesGiveTheDefaultRecord) {
  for (const bool with_wmi : {false, true}) {
    // With WMI but no Win32_Processor class, then without WMI at all.
    machine_.remove_wmi_namespace();
    const CpuInfo cpu = collect(with_wmi);
    EXPECT_EQ(cpu.name, "Unknown CPU");
    EXPECT_EQ(cpu.manufacturer, "Unknown");
    EXPECT_EQ(cpu.socket, "Unknown");
    EXPECT_EQ(cpu.cores_physical, 1u);
    EXPECT_EQ(cpu.threads_logical, 1u);
    EXPECT_EQ(cpu.base_clock_mhz, 2000u);
    EXPECT_FALSE(cpu.win11_compatible);
  }
  // A class with no rows gives the default record just as a missing class does.
  wmi_class("Win32_Processor", "[]");
  EXPECT_EQ(collect().name, "Unknown CPU");
}

}  // namespace
}  // namespace quilmor
