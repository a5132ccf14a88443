/*
 * Unit tests of the login throttle and the account-name check, driven by a manual clock so every
 * delay is exact. LoginThrottle counts failures per account and per address. It is fed either
 * failed/succeeded, or reserve followed by settle. wait_ms then gives the delay left, and an
 * attempt waits when either its account or its address has one. login_delay_ms maps a failure
 * count to that delay. valid_account_name and account_as_read decide which typed names are sent
 * and what the database would read.
 */
#include "console/login_throttle.h"

#include <gtest/gtest.h>

#include <string>

#include "console/login.h"

#include "support/console_support.h"

namespace quilmor::console {
namespace {

using namespace std::chrono_literals;

TEST(LoginThrottle, DelayGrowsFromTheThirdFailureAndIsCapped) {
  // The delay is zero up to two failures, then doubles from 1000 ms: 4 gives 2000, 11 gives
  // 256000. From twelve on it stays at 300000, even for a count near the unsigned limit.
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
  // The delay runs from the last failure: 400 ms into 1000 ms leaves 600.
  clock.advance(400ms);
  EXPECT_EQ(throttle.wait_ms("ana", "10.0.0.1"), 600u);
  clock.advance(600ms);
  EXPECT_EQ(throttle.wait_ms("ana", "10.0.0.1"), 0u);
  // A fourth failure after the delay expired still counts all four (2000 ms), so waiting out a
  // delay does not reset the count.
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
  // The flood of kThrottleEntries + 10 newer entries evicted the oldest, ana's, so its delay is
  // gone.
  EXPECT_EQ(throttle.wait_ms("ana", "10.0.0.1"), 0u);
  clock.advance(1ms);
  // Two more failures bring the newest account to three, which shows its entry survived the
  // eviction.
  for (int i = 0; i < 2; ++i) throttle.failed("cuenta" + last, "x");
  EXPECT_GT(throttle.wait_ms("cuenta" + last, "y"), 0u);
}

TEST(LoginThrottle, AnotherAccountsLoginKeepsTheAddressesFailures) {
  testing::ManualClock clock;
  LoginThrottle throttle(clock);
  for (int i = 0; i < 2; ++i) throttle.failed("custodia", "10.0.0.1");
  throttle.failed("propia", "10.0.0.1");
  // The insider's own login forgets its own failure only.
  throttle.succeeded("propia", "10.0.0.1");
  // Propia's success removes only its own failure from the address, leaving two there, so no wait.
  // The next custodia failure makes three.
  EXPECT_EQ(throttle.wait_ms("otra", "10.0.0.1"), 0u);
  throttle.failed("custodia", "10.0.0.1");
  EXPECT_EQ(throttle.wait_ms("otra", "10.0.0.1"), 1000u);
  EXPECT_EQ(throttle.wait_ms("custodia", "10.0.0.9"), 1000u);
  // The victim's own login forgets its failures at the address as well.
  clock.advance(1s);
  // Custodia's own success clears its failures at the address too, which empties the table.
  throttle.succeeded("custodia", "10.0.0.1");
  EXPECT_EQ(throttle.wait_ms("otra", "10.0.0.1"), 0u);
  EXPECT_EQ(throttle.wait_ms("custodia", "10.0.0.9"), 0u);
  EXPECT_EQ(throttle.entries(), 0u);
}

TEST(LoginThrottle, AnAttemptInFlightCountsUntilSettled) {
  testing::ManualClock clock;
  LoginThrottle throttle(clock);
  for (int i = 0; i < 3; ++i) throttle.failed("ana", "10.0.0.1");
  clock.advance(1s);
  // The delay is over: one attempt goes, those sent with it wait.
  EXPECT_EQ(throttle.reserve("ana", "10.0.0.1"), 0u);
  EXPECT_GT(throttle.reserve("ana", "10.0.0.1"), 0u);
  EXPECT_GT(throttle.reserve("ana", "10.0.0.2"), 0u);   // the account
  EXPECT_GT(throttle.reserve("luis", "10.0.0.1"), 0u);  // the address
  throttle.settle("ana", "10.0.0.1", AttemptEnd::kFailed);
  // The failed settle makes four failures, hence 2000 ms.
  EXPECT_EQ(throttle.wait_ms("ana", "10.0.0.2"), 2000u);
  clock.advance(2s);
  // A database that did not answer counts nothing.
  EXPECT_EQ(throttle.reserve("ana", "10.0.0.1"), 0u);
  // kNotCounted releases the reservation without adding a failure.
  throttle.settle("ana", "10.0.0.1", AttemptEnd::kNotCounted);
  EXPECT_EQ(throttle.wait_ms("ana", "10.0.0.1"), 0u);
  EXPECT_EQ(throttle.reserve("ana", "10.0.0.1"), 0u);
  throttle.settle("ana", "10.0.0.1", AttemptEnd::kSucceeded);
  EXPECT_EQ(throttle.wait_ms("ana", "10.0.0.1"), 0u);
  EXPECT_EQ(throttle.entries(), 0u);

  // Fresh: no more than the free failures are in flight at once.
  for (unsigned i = 0; i < kFreeLoginFailures; ++i) {
    EXPECT_EQ(throttle.reserve("eva", "10.0.0." + std::to_string(10 + i)), 0u);
  }
  EXPECT_GT(throttle.reserve("eva", "10.0.0.99"), 0u);
}

TEST(LoginThrottle, ManyMadeUpNamesDoNotPushOutARealAccount) {
  testing::ManualClock clock;
  ThrottleSettings settings;
  settings.max_entries = 100;
  settings.first_delay_ms = 1;
  settings.max_delay_ms = 4;
  LoginThrottle throttle(clock, settings);
  for (int i = 0; i < 1000; ++i) {
    clock.advance(5ms);
    throttle.failed("inventada" + std::to_string(i), "10.2.0.1");
  }
  // With room for only 100 entries, a thousand made-up names stay within the bound. Custodia's
  // three failures from three addresses still delay it by first_delay_ms.
  EXPECT_LE(throttle.entries(), settings.max_entries);
  for (int i = 0; i < 3; ++i) {
    clock.advance(5ms);
    throttle.failed("custodia", "10.3.0." + std::to_string(i));
  }
  EXPECT_EQ(throttle.wait_ms("custodia", "10.4.0.1"), 1u);
  // Failures are forgotten a day after the last.
  clock.advance(std::chrono::hours(25));
  EXPECT_EQ(throttle.wait_ms("custodia", "10.4.0.1"), 0u);
}

TEST(AccountName, OnlyNamesTheDatabaseReadsAsTypedAreSent) {
  const std::string longest(kMaxAccountChars, 'v');
  const std::string longest_wide = [] {
    std::string name;
    for (std::size_t i = 0; i < kMaxAccountChars; ++i) name += "\u00e9";
    return name;
  }();
  struct Case {
    std::string typed;
    bool valid;
    std::string read;
  };
  // "read" is what the database would see. The name is cut at a NUL, or at kMaxAccountChars
  // characters, counted as characters, not bytes (é is two bytes). Control characters, malformed
  // or overlong UTF-8, surrogates, characters past U+FFFF and the empty name are refused.
  const Case cases[] = {
      {"victim", true, "victim"},
      {"Víctor_ñ", true, "Víctor_ñ"},
      {"Ab", true, "Ab"},  // not folded: the server keeps "Ab" and "ab" apart
      {"victim" + std::string(1, '\0') + "7", false, "victim"},
      {std::string(1, '\0') + "victim", false, ""},
      {"victim\tN", false, "victim\tN"},
      {"victim\x7f", false, "victim\x7f"},
      {"victim\u0085", false, "victim\u0085"},
      {"victim\xff", false, "victim\xff"},
      {"victim\xc3", false, "victim\xc3"},
      {"\xc0\xaf", false, "\xc0\xaf"},                  // overlong
      {"\xed\xa0\x80", false, "\xed\xa0\x80"},          // a surrogate
      {"victim\U0001F600", false, "victim\U0001F600"},  // past U+FFFF
      {"", false, ""},
      {longest, true, longest},
      {longest + "x", false, longest},
      {longest_wide, true, longest_wide},
      {longest_wide + "\u00e9", false, longest_wide},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_account_name(c.typed), c.valid) << c.typed;
    EXPECT_EQ(account_as_read(c.typed), c.read) << c.typed;
  }
}

}  // namespace
}  // namespace quilmor::console
