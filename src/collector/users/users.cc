/*
 * Builds the local user list from three WMI queries on one connection. Administrator names and
 * profiles keyed by SID are gathered first. Each local account row is then joined with them: by
 * lower-cased name for administrator status, and by SID for profile path and last use. Without a
 * connection, or when the account query fails, the list is empty; a failed admin or profile query
 * only leaves those fields at their fallbacks.
 */
#include "collector/users/users.h"

#include <map>
#include <set>
#include <string>

#include "collector/query/dir_size.h"
#include "collector/query/rows.h"
#include "collector/users/user_rules.h"
#include "common/civil_time.h"
#include "common/text.h"

namespace quilmor {
namespace {

// LIKE with % on both sides matches either fragment anywhere in the group path.
constexpr std::string_view kAdminMembersQuery =
    "SELECT PartComponent FROM Win32_GroupUser WHERE GroupComponent LIKE "
    "'%Administrat%' OR GroupComponent LIKE '%Administrad%'";
constexpr std::string_view kProfilesQuery =
    "SELECT SID, LocalPath, LastUseTime FROM Win32_UserProfile WHERE Special "
    "= False";
constexpr std::string_view kAccountsQuery =
    "SELECT Name, FullName, Disabled, PasswordExpires, SID FROM "
    "Win32_UserAccount WHERE LocalAccount = True";

struct Profile {
  std::string local_path;
  std::optional<LastUse> last_use;
};

// Names only: the domain part of a member is ignored.
std::set<std::string> admin_names(WmiHandle& wmi) {
  std::set<std::string> names;
  auto rows = wmi_query(wmi, kAdminMembersQuery);
  if (!rows) return names;
  for (const WmiRow& row : *rows) {
    const auto part = wmi_text(row, "PartComponent");
    if (!part) continue;
    // Stored lower-cased so collect_users can look it up with to_lower of the account name; the
    // set keeps a name that appears in two groups only once.
    if (auto name = admin_member_name(*part)) names.insert(std::move(*name));
  }
  return names;
}

// By SID; a later row replaces an earlier one.
std::map<std::string, Profile> profiles(WmiHandle& wmi, std::int64_t today) {
  std::map<std::string, Profile> by_sid;
  auto rows = wmi_query(wmi, kProfilesQuery);
  if (!rows) return by_sid;
  for (const WmiRow& row : *rows) {
    const std::string sid = wmi_text(row, "SID").value_or("");
    if (sid.empty()) continue;
    Profile profile{wmi_text(row, "LocalPath").value_or(""), std::nullopt};
    if (const auto last_use = wmi_text(row, "LastUseTime")) {
      profile.last_use = profile_last_use(*last_use, today);
    }
    by_sid[sid] = std::move(profile);
  }
  return by_sid;
}

}  // namespace

std::vector<LocalUser> collect_users(Platform& platform, WmiHandle* wmi) {
  std::vector<LocalUser> users;
  if (wmi == nullptr) return users;
  const std::set<std::string> admins = admin_names(*wmi);
  // Today is read once from the platform clock, in whole UTC days, so every profile's days of
  // inactivity share one reference day.
  const std::map<std::string, Profile> by_sid =
      profiles(*wmi, days_since_epoch(platform.clock.now_utc().seconds));
  auto rows = wmi_query(*wmi, kAccountsQuery);
  if (!rows) return users;
  for (const WmiRow& row : *rows) {
    LocalUser user;
    user.username = text_or(row, "Name", "");
    if (user.username.empty() || is_excluded_account(user.username)) continue;
    user.full_name = text_or(row, "FullName", "");
    user.enabled = !wmi_bool(row, "Disabled").value_or(false);
    user.password_expires = wmi_bool(row, "PasswordExpires").value_or(true);
    user.is_admin = admins.count(to_lower(user.username)) != 0;
    // The path built from the name is kept only when no profile matches the SID; a matched
    // profile's LocalPath replaces it even when that path is empty.
    user.profile_path = "C:\\Users\\" + user.username;
    const auto profile = by_sid.find(wmi_text(row, "SID").value_or(""));
    if (profile != by_sid.end()) {
      user.profile_path = profile->second.local_path;
      if (const auto& last_use = profile->second.last_use) {
        user.last_logon = last_use->date;
        user.days_inactive = last_use->days;
      }
    }
    user.profile_size_bytes = dir_size(platform.fs, user.profile_path, 3);
    users.push_back(std::move(user));
  }
  return users;
}

}  // namespace quilmor
