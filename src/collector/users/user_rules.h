// The rules of the users collector as pure functions of WMI's texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quilmor {

// The member name of a Win32_GroupUser PartComponent path, lower-cased:
// the text after the first Name=" up to the next quote, no trimming and no
// unescaping. Absent when either quote is missing.
std::optional<std::string> admin_member_name(std::string_view part_component);

struct LastUse {
  std::string date;   // "%Y-%m-%d"
  std::int64_t days;  // today minus that date; negative for a future date
};

// The date of a CIM date-time LastUseTime ("20240311083015.000000+000"),
// given today as days since 1970-01-01. Year, month and day that do not
// parse fall back to 2020, 1 and 1; a text shorter than 14 bytes, one cut
// inside a character, or an impossible date gives none.
std::optional<LastUse> profile_last_use(std::string_view text,
                                        std::int64_t today);

// DefaultAccount* and WDAGUtilityAccount*, compared with letter case.
bool is_excluded_account(std::string_view name);

}  // namespace quilmor
