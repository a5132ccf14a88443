#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "collector/cpu/cpu.h"

namespace quilmor {
namespace {

struct RuleCase {
  std::string_view name;
  std::uint32_t cores;
  std::uint32_t mhz;
  bool expected;
};

class CpuRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(CpuRuleTest, Decides) {
  const RuleCase& c = GetParam();
  EXPECT_EQ(cpu_meets_win11(c.name, c.cores, c.mhz), c.expected)
      << c.name << " cores " << c.cores << " MHz " << c.mhz;
}

// Processors as WMI names them, with every branch of the rule.
INSTANTIATE_TEST_SUITE_P(
    Processors, CpuRuleTest,
    ::testing::Values(
        // A generation word wins without the floor of cores and clock.
        RuleCase{"11th Gen Intel(R) Core(TM) i7-1165G7", 1, 2800, true},
        RuleCase{"Intel(R) Core(TM) Ultra 7 155H", 1, 400, true},
        RuleCase{"12th Gen Intel(R) Core(TM) i3-2100", 1, 100, true},
        // Core model numbers: 8000 and up, or 1000-1499.
        RuleCase{"Intel(R) Core(TM) i5-8250U CPU", 4, 1800, true},
        RuleCase{"Intel(R) Core(TM) i5-8250U CPU", 4, 900, false},
        RuleCase{"Intel(R) Core(TM) i5-8250U CPU", 1, 1800, false},
        RuleCase{"Intel(R) Core(TM) i7-7700 CPU", 4, 3600, false},
        RuleCase{"Intel(R) Core(TM) i3-1005G1 CPU", 2, 1190, true},
        RuleCase{"Intel(R) Core(TM) i5-10400 CPU", 6, 2904, true},
        RuleCase{"Intel(R) Core(TM) i3-2100 CPU", 2, 3100, false},
        RuleCase{"Intel(R) Core(TM) i7-1500 CPU", 4, 3000, false},
        RuleCase{"Intel(R) Core(TM) i7-999 CPU", 4, 3000, false},
        RuleCase{"Intel(R) Core(TM) i7-8000", 2, 1000, true},
        // Without digits, or digits past 32 bits: the floor alone.
        RuleCase{"Intel(R) Core(TM) i7-X", 4, 3000, true},
        RuleCase{"Intel(R) Core(TM) i7-X", 1, 3000, false},
        RuleCase{"Intel(R) Core(TM) i7-99999999999", 4, 3000, true},
        RuleCase{"Intel(R) Core(TM) i7-4294967295", 4, 3000, true},
        // The first marker in list order decides, wherever it stands.
        RuleCase{"Intel i7-8700 i3-2100", 4, 3000, false},
        RuleCase{"Intel i7-2600 i3-8100", 4, 3000, true},
        RuleCase{"Intel i9-2600 i5-9600", 4, 3000, true},
        // Entry families need a rescuing word and the floor.
        RuleCase{"Intel(R) Pentium(R) Silver N5030 CPU", 4, 1101, true},
        RuleCase{"Intel(R) Pentium(R) Gold 7505", 2, 2000, true},
        RuleCase{"Intel(R) Pentium(R) Gold 7505", 2, 999, false},
        RuleCase{"Intel(R) Pentium(R) CPU G4560", 2, 3500, false},
        RuleCase{"Intel(R) Celeron(R) G6900", 2, 3400, true},
        RuleCase{"Intel(R) Celeron(R) N6210", 2, 1200, true},
        RuleCase{"Intel(R) Celeron(R) CPU N3060", 2, 1600, false},
        // Any other Intel name: the floor.
        RuleCase{"Intel(R) Xeon(R) CPU E5-2680", 14, 2401, true},
        RuleCase{"Intel(R) Xeon(R) CPU E5-2680", 14, 999, false},
        RuleCase{"INTEL(R) XEON(R) CPU E5-2680", 1, 2401, false},
        // AMD: Ryzen only, first generation only as "AF".
        RuleCase{"AMD Ryzen 7 1700 Eight-Core Processor", 8, 3000, false},
        RuleCase{"AMD Ryzen 5 1600 AF Six-Core Processor", 6, 3200, true},
        RuleCase{"AMD Ryzen 5 1600 AF Six-Core Processor", 1, 3200, false},
        RuleCase{"AMD Ryzen 5 3600 6-Core Processor", 6, 3600, true},
        RuleCase{"AMD Ryzen 5 3600 6-Core Processor", 6, 999, false},
        RuleCase{"AMD Athlon Silver 3050U with Radeon Graphics", 2, 2300,
                 false},
        RuleCase{"AMD EPYC 7742 64-Core Processor", 64, 2250, false},
        // Only the text from "ryzen" on counts for the model numbers.
        RuleCase{"AMD 1700 Series Ryzen 5 3600", 6, 3600, true},
        RuleCase{"Ryzen 3 1200", 4, 3100, false},
        // No maker word: the floor, both bounds inclusive.
        RuleCase{"Virtual CPU", 2, 2000, true},
        RuleCase{"Virtual CPU", 2, 1000, true},
        RuleCase{"Virtual CPU", 2, 999, false},
        RuleCase{"Unknown CPU", 1, 2000, false}, RuleCase{"", 4, 3000, true}));

}  // namespace
}  // namespace quilmor
