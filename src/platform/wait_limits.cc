#include "platform/wait_limits.h"

#include <algorithm>

#include "common/decimal.h"

namespace quilmor {

WaitLimits wait_limits(Environment& env) {
  WaitLimits limits;
  const auto text = env.get(kWaitLimitSetting);
  if (!text) return limits;
  // A day is far beyond every default; the cap keeps the arithmetic small.
  const auto seconds = parse_unsigned_decimal(*text, 86'400);
  if (!seconds || *seconds == 0) return limits;
  const std::chrono::milliseconds cap{*seconds * 1000};
  for (std::chrono::milliseconds* limit :
       {&limits.child, &limits.wmi_row, &limits.db_connect,
        &limits.db_read_write, &limits.db_stage}) {
    *limit = std::min(*limit, cap);
  }
  return limits;
}

}  // namespace quilmor
