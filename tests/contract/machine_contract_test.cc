// The small ports: environment, clocks, counters, volumes and the token.
#include <gtest/gtest.h>

#include "contract/backend.h"

namespace quilmor::contract {
namespace {

// Each test gets its own backend, built by make_backend with empty options; platform() hands out
// the ports of that backend.
class MachineContract : public ::testing::Test {
 protected:
  void SetUp() override { backend_ = make_backend({}); }
  Platform& platform() { return backend_->platform(); }

  std::unique_ptr<Backend> backend_;
};

TEST_F(MachineContract, EnvironmentSetsAndGets) {
  Environment& env = platform().env;
  // An unset name yields no value at all, which is kept apart from the empty string that a
  // set-to-empty name returns.
  EXPECT_FALSE(env.get("QUILMOR_CONTRACT_UNSET").has_value());
  // The value holds '=', spaces and non-ASCII bytes; all of them must come back byte for byte.
  ASSERT_TRUE(env.set("QUILMOR_CONTRACT_VALUE", "a = b \xC3\xB1").ok());
  EXPECT_EQ(env.get("QUILMOR_CONTRACT_VALUE"), "a = b \xC3\xB1");
  // Setting an empty value keeps the name present, so get returns "" and not nullopt.
  ASSERT_TRUE(env.set("QUILMOR_CONTRACT_VALUE", "").ok());
  EXPECT_EQ(env.get("QUILMOR_CONTRACT_VALUE"), "");
}

TEST_F(MachineContract, EnvironmentRefusesMalformedNames) {
  Environment& env = platform().env;
  // The length-3 constructor keeps the embedded NUL; without it the third name would shrink to "A"
  // and be accepted.
  for (const std::string& name :
       {std::string(""), std::string("A=B"), std::string("A\0B", 3)}) {
    const Status set = env.set(name, "x");
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().kind, ErrorKind::kInvalid);
  }
  // A NUL inside the value is refused as well, with the same kInvalid kind.
  const Status nul_value =
      env.set("QUILMOR_CONTRACT_NUL", std::string("a\0b", 3));
  ASSERT_FALSE(nul_value.ok());
  EXPECT_EQ(nul_value.error().kind, ErrorKind::kInvalid);
}

TEST_F(MachineContract, ClocksArePlausibleAndMonotonic) {
  const UtcTime now = platform().clock.now_utc();
  EXPECT_GT(now.seconds, 1'577'836'800);  // after 2020-01-01
  EXPECT_LT(now.nanoseconds, 1'000'000'000u);
  const std::uint64_t first = platform().clock.monotonic_ms();
  const std::uint64_t second = platform().clock.monotonic_ms();
  // Two reads may fall in the same millisecond, so only non-decreasing order is required.
  EXPECT_LE(first, second);
}

TEST_F(MachineContract, MemoryStatusHoldsTotalAndAvailable) {
  const auto status = platform().counters.memory_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_GT(status->total_phys, 0u);
  // Available memory may equal the total but never exceed it.
  EXPECT_LE(status->avail_phys, status->total_phys);
}

TEST_F(MachineContract, TickCountGrowsFromBoot) {
  const std::uint64_t first = platform().counters.tick_count_ms();
  EXPECT_GT(first, 0u);
  // The second read may match the first but never fall below it.
  EXPECT_LE(first, platform().counters.tick_count_ms());
}

TEST_F(MachineContract, VolumesHaveAFixedVolumeMountedAtC) {
  Volumes& volumes = platform().volumes;
  const auto names = volumes.volume_names();
  ASSERT_TRUE(names.ok()) << names.error().message;
  ASSERT_FALSE(names->empty());
  bool found_c = false;
  for (const std::string& name : *names) {
    SCOPED_TRACE(name);
    // rfind with position 0 serves as a prefix test: 0 means the name starts with the volume
    // prefix.
    EXPECT_EQ(name.rfind("\\\\?\\Volume{", 0), 0u);
    EXPECT_EQ(name.back(), '\\');
    for (const std::string& path : volumes.mount_paths(name)) {
      EXPECT_EQ(path.back(), '\\');
      if (path != "C:\\") continue;
      found_c = true;
      EXPECT_EQ(volumes.drive_type(name), drive_type::kFixed);
      EXPECT_TRUE(volumes.information(name).has_value());
      EXPECT_TRUE(volumes.can_open(name));
      const auto space = volumes.disk_space(name);
      ASSERT_TRUE(space.has_value());
      EXPECT_GT(space->total_bytes, 0u);
      EXPECT_LE(space->free_bytes, space->total_bytes);
    }
  }
  // Fails when none of the listed volumes is mounted at C:\.
  EXPECT_TRUE(found_c);
}

TEST_F(MachineContract, TokenAndExecutablePathAreKnown) {
  EXPECT_TRUE(platform().elevation.token_elevation().has_value());
  const auto path = platform().elevation.executable_path();
  ASSERT_TRUE(path.has_value());
  // The path text must contain "contract"; on failure it is printed.
  EXPECT_NE(path->find("contract"), std::string::npos) << *path;
}

}  // namespace
}  // namespace quilmor::contract
