#include "console/login_throttle.h"

#include <gtest/gtest.h>

#include "support/console_support.h"

namespace quilmor::console {
namespace {

using namespace std::chrono_literals;

TEST(LoginThrottle, DelayGrowsFromTheThirdFailureAndIsCapped) {
  const std::pair<unsigned, std::uint64_t> cases[] = {
      {0, 0},       {2, 0},       {3, 1000},
      {4, 2000},    {5, 4000},    {11, 256000},
      {12, 300000}, {40, 300000}, {4000000000u, 300000}};
  for (const auto& [failures, delay] : cases) {
    EXPECT_EQ(login_delay_ms(failures), delay) << failures;
  }
}

TEST(LoginThrottle, CountsPerAccountAndPerAddress) {
  testing::ManualClock clock;
  LoginThrottle throttle(clock);
  for (int i = 0; i < 3; ++i) throttle.failed("ana", "10.0.0.1");
  EXPECT_EQ(throttle.wait_ms("ana", "10.0.0.9"), 1000u);   // the account
  EXPECT_EQ(throttle.wait_ms("luis", "10.0.0.1"), 1000u);  // the address
  EXPECT_EQ(throttle.wait_ms("luis", "10.0.0.9"), 0u);
  clock.advance(400ms);
  EXPECT_EQ(throttle.wait_ms("ana", "10.0.0.1"), 600u);
  clock.advance(600ms);
  EXPECT_EQ(throttle.wait_ms("ana", "10.0.0.1"), 0u);
  throttle.failed("ana", "10.0.0.1");
  EXPECT_EQ(throttle.wait_ms("ana", "10.0.0.1"), 2000u);
  throttle.succeeded("ana", "10.0.0.1");
  EXPECT_EQ(throttle.wait_ms("ana", "10.0.0.1"), 0u);
}

TEST(LoginThrottle, StaysBoundedUnderManyAddresses) {
  testing::ManualClock clock;
  LoginThrottle throttle(clock);
  for (int i = 0; i < 3; ++i) throttle.failed("ana", "10.0.0.1");
  for (std::size_t i = 0; i < kThrottleEntries + 10; ++i) {
    clock.advance(1ms);
    throttle.failed("cuenta" + std::to_string(i), "10.1." + std::to_string(i));
  }
  // The stalest entries went first; the newest still delay.
  const std::string last = std::to_string(kThrottleEntries + 9);
  EXPECT_EQ(throttle.wait_ms("ana", "10.0.0.1"), 0u);
  clock.advance(1ms);
  for (int i = 0; i < 2; ++i) throttle.failed("cuenta" + last, "x");
  EXPECT_GT(throttle.wait_ms("cuenta" + last, "y"), 0u);
}

}  // namespace
}  // namespace quilmor::console
