// The dates of outside texts: InstallDate, CIM date-times and the users'
// LastUseTime. Each keeps valid UTF-8 valid; LastUseTime gives only real
// dates, and its day count is today minus that date.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "collector/query/rows.h"
#include "collector/software/software.h"
#include "collector/users/user_rules.h"
#include "common/civil_time.h"
#include "common/text.h"
#include "fuzz_support.h"

using namespace quilmor;

namespace {

bool all_digits(std::string_view text) {
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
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

  if (const auto last = profile_last_use(text, today)) {
    if (valid) FUZZ_REQUIRE(is_valid_utf8(last->date), "LastUse: bad UTF-8");
    // The date reads back as a real day.
    const std::size_t dash = last->date.find('-', 1);
    FUZZ_REQUIRE(dash != std::string::npos && last->date.size() == dash + 6,
                 "LastUse date " + last->date);
    const CivilDate date{
        std::stoll(last->date.substr(0, dash)),
        static_cast<unsigned>(std::stoul(last->date.substr(dash + 1, 2))),
        static_cast<unsigned>(std::stoul(last->date.substr(dash + 4, 2)))};
    FUZZ_REQUIRE(is_real_date(date), "LastUse date " + last->date);
    FUZZ_REQUIRE(last->days == today - days_from_civil(date),
                 "LastUse days for " + last->date);
  }
  return 0;
}
