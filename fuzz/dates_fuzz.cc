// The dates of outside texts: InstallDate, CIM date-times and the users'
// LastUseTime. Each keeps valid UTF-8 valid; LastUseTime gives a date for
// digits that make a real day and only for a real day, and its day count is
// today minus that date, both as timegm and gmtime_r count them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>

#include "collector/query/rows.h"
#include "collector/software/software.h"
#include "collector/users/user_rules.h"
#include "common/text.h"
#include "fuzz_support.h"

using namespace quilmor;

namespace {

bool all_digits(std::string_view text) {
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The days since 1970-01-01 of a day that exists, by the C library.
std::optional<std::int64_t> real_day(std::int64_t year, int month, int day) {
  const auto instant = fuzz::utc_instant(year, month, day);
  if (!instant) return std::nullopt;
  return *instant / 86'400;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Today as the agent takes it from its clock: days since 1970 within
  // ten thousand years.
  const std::int64_t today =
      in.ConsumeIntegralInRange<std::int64_t>(-3'650'000, 3'650'000);
  const std::string text = in.ConsumeRemainingBytesAsString();
  const bool valid = is_valid_utf8(text);

  const auto install = install_date_text(text);
  const std::string_view trimmed = trim(text);
  FUZZ_REQUIRE(install.has_value() == !trimmed.empty(),
               "InstallDate absent for a text, or present for none");
  if (install) {
    if (trimmed.size() == 8 && all_digits(trimmed)) {
      FUZZ_REQUIRE(*install == std::string(trimmed.substr(0, 4)) + "-" +
                                   std::string(trimmed.substr(4, 2)) + "-" +
                                   std::string(trimmed.substr(6, 2)),
                   "InstallDate " + *install);
    } else {
      FUZZ_REQUIRE(*install == trimmed, "InstallDate changed a text");
    }
    if (valid) FUZZ_REQUIRE(is_valid_utf8(*install), "InstallDate: bad UTF-8");
  }

  const std::string ymd = cim_date_to_ymd(text);
  if (valid) FUZZ_REQUIRE(is_valid_utf8(ymd), "cim_date_to_ymd: bad UTF-8");
  FUZZ_REQUIRE(
      ymd == text || (ymd.size() == 10 && ymd[4] == '-' && ymd[7] == '-'),
      "cim_date_to_ymd gave " + ymd);

  const auto last = profile_last_use(text, today);
  // A text that starts with eight digits names its day plainly, unless the
  // ninth byte continues a character (the digits end inside it).
  if (text.size() >= 14 && all_digits(text.substr(0, 8)) &&
      (static_cast<unsigned char>(text[8]) & 0xC0) != 0x80) {
    const bool real =
        real_day(std::stoll(text.substr(0, 4)), std::stoi(text.substr(4, 2)),
                 std::stoi(text.substr(6, 2)))
            .has_value();
    FUZZ_REQUIRE(last.has_value() == real,
                 "LastUse of " + text.substr(0, 8) +
                     (real ? ": no date for a real day" : ": a date"));
  }
  if (last) {
    if (valid) FUZZ_REQUIRE(is_valid_utf8(last->date), "LastUse: bad UTF-8");
    // The date reads back as a real day.
    const std::size_t dash = last->date.find('-', 1);
    FUZZ_REQUIRE(dash != std::string::npos && last->date.size() == dash + 6,
                 "LastUse date " + last->date);
    const auto day = real_day(std::stoll(last->date.substr(0, dash)),
                              std::stoi(last->date.substr(dash + 1, 2)),
                              std::stoi(last->date.substr(dash + 4, 2)));
    FUZZ_REQUIRE(day.has_value(), "LastUse date " + last->date);
    FUZZ_REQUIRE(last->days == today - *day, "LastUse days for " + last->date);
  }
  return 0;
}
