/*
 * Runs collect_users over a fixture machine whose account, group membership and profile classes
 * and profile files are written per test. Accounts form the output list in row order after
 * exclusions. Membership rows of administrators groups mark accounts admin by lower-cased name,
 * profile rows are joined to accounts by SID, and sizes come from a shallow walk of the profile
 * folder. A missing membership or profile class only loses that part. A missing account class or
 * WMI namespace leaves the list empty.
 */
#include "collector/users/users.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/machine_fixture.h"

namespace quilmor {
namespace {

using nlohmann::json;

class UsersCollectorTest : public ::testing::Test {
 protected:
  // Every test starts from empty lists for the three classes and a fixed now late on 2024-03-21,
  // so ages count from the 21st.
  UsersCollectorTest() {
    m.set("now_utc", "2024-03-21T23:59:59Z");
    m.wmi("Win32_GroupUser", json::array());
    m.wmi("Win32_UserProfile", json::array());
    m.wmi("Win32_UserAccount", json::array());
  }
  // A local, enabled account row with an empty full name and a password that does not expire.
  static json account(const std::string& name, const std::string& sid) {
    return {{"Name", name},   {"SID", sid},        {"LocalAccount", true},
            {"FullName", ""}, {"Disabled", false}, {"PasswordExpires", false}};
  }
  // A Win32_GroupUser row with the group name quoted after Name= in its GroupComponent.
  static json member(const std::string& group, const std::string& part) {
    return {{"GroupComponent",
             "\\\\PC\\root\\cimv2:Win32_Group.Domain=\"PC\",Name=\"" + group +
                 "\""},
            {"PartComponent", part}};
  }
  static json profile(const std::string& sid, const std::string& path,
                      json last_use) {
    return {{"SID", sid},
            {"LocalPath", path},
            {"LastUseTime", last_use},
            {"Special", false}};
  }
  std::vector<LocalUser> collect() {
    return collect_users(m.platform(), m.cimv2());
  }

  testing::MachineFixture m;
};

TEST_F(UsersCollectorTest, NoConnectionNoUsers) {
  m.wmi("Win32_UserAccount", json::array({account("ana", "S-1")}));
  m.remove_wmi_namespace();
  EXPECT_TRUE(collect_users(m.platform(), m.cimv2()).empty());
}

// Both Administradores and Administrators count as admin groups, while Users does not. Only the
// member's lower-cased name is compared, so a CORP member named ANA makes the local ana an admin.
TEST_F(UsersCollectorTest, AccountsWithMembershipProfilesAndSizes) {
  m.wmi("Win32_GroupUser",
        json::array(
            {member("Administradores",
                    "\\\\PC\\root\\cimv2:Win32_UserAccount.Domain=\"PC\","
                    "Name=\"Administrador\""),
             // A domain member with a local account's name counts too.
             member("Administrators",
                    "\\\\PC\\root\\cimv2:Win32_UserAccount.Domain=\"CORP\","
                    "Name=\"ANA\""),
             member("Users",
                    "\\\\PC\\root\\cimv2:Win32_UserAccount.Domain="
                    "\"PC\",Name=\"luis\"")}));
  m.wmi("Win32_UserProfile",
        json::array(
            {profile("S-A", "C:\\Users\\Administrador",
                     "20240311083015.000000+000"),
             profile("S-L", "C:\\Users\\stale", "20240101000000.000000+000"),
             // A later row for the same SID replaces the earlier one.
             profile("S-L", "C:\\Users\\luis", "20241399000000.000000+000"),
             profile("", "C:\\Users\\nobody", "20240101000000.000000+000")}));
  json admin = account(" Administrador ", "S-A");
  admin["FullName"] = "  Cuenta de administración ";
  admin["PasswordExpires"] = true;
  // ana lacks Disabled and PasswordExpires, which then default to enabled and expiring.
  json ana = account("ana", "S-N");
  ana.erase("Disabled");
  ana.erase("PasswordExpires");
  json luis = account("luis", "S-L");
  luis["Disabled"] = true;
  // DefaultAccount, DefaultAccount2 and WDAGUtilityAccount are dropped by prefix, and the blank
  // name is dropped too. Lower-case defaultaccount is kept, and Administrador's name and full name
  // are trimmed.
  m.wmi("Win32_UserAccount",
        json::array({admin, account("DefaultAccount", "S-D"),
                     account("DefaultAccount2", "S-D2"),
                     account("WDAGUtilityAccount", "S-W"),
                     account("defaultaccount", "S-d"), ana, luis,
                     account("   ", "S-E")}));
  // The size walk reaches three levels: 1000 + 200 + 30 = 1230 bytes, and the file under Temp is
  // not counted.
  m.file("C:\\Users\\Administrador\\NTUSER.DAT", std::string(1000, 'n'));
  m.file("C:\\Users\\Administrador\\Documents\\a.docx", std::string(200, 'd'));
  m.file("C:\\Users\\Administrador\\AppData\\Local\\x", std::string(30, 'x'));
  m.file("C:\\Users\\Administrador\\AppData\\Local\\Temp\\deep",
         std::string(4, 'y'));  // level 4: beyond the walk
  m.file("C:\\Users\\ana\\notes.txt", std::string(5, 'a'));

  const std::vector<LocalUser> users = collect();
  ASSERT_EQ(users.size(), 4u);
  const LocalUser& a = users[0];
  EXPECT_EQ(a.username, "Administrador");
  EXPECT_EQ(a.full_name, "Cuenta de administración");
  EXPECT_TRUE(a.is_admin);
  EXPECT_TRUE(a.enabled);
  EXPECT_TRUE(a.password_expires);
  EXPECT_EQ(a.profile_path, "C:\\Users\\Administrador");
  EXPECT_EQ(a.last_logon, "2024-03-11");
  EXPECT_EQ(a.days_inactive, 10);
  EXPECT_EQ(a.profile_size_bytes, 1230u);

  EXPECT_EQ(users[1].username, "defaultaccount");  // the prefix rule has case
  EXPECT_FALSE(users[1].is_admin);

  const LocalUser& n = users[2];
  EXPECT_EQ(n.username, "ana");
  EXPECT_TRUE(n.is_admin);
  EXPECT_TRUE(n.enabled);                       // Disabled missing
  EXPECT_TRUE(n.password_expires);              // PasswordExpires missing
  EXPECT_EQ(n.profile_path, "C:\\Users\\ana");  // no profile for its SID
  EXPECT_FALSE(n.last_logon.has_value());
  EXPECT_FALSE(n.days_inactive.has_value());
  EXPECT_EQ(n.profile_size_bytes, 5u);

  // luis takes the later S-L profile row's path, while its month-13 time leaves no last logon.
  const LocalUser& l = users[3];
  EXPECT_FALSE(l.is_admin);  // member of Users only
  EXPECT_FALSE(l.enabled);
  EXPECT_FALSE(l.password_expires);
  EXPECT_EQ(l.profile_path, "C:\\Users\\luis");
  EXPECT_FALSE(l.last_logon.has_value());  // month 13
  EXPECT_EQ(l.profile_size_bytes, 0u);     // the folder does not exist
}

TEST_F(UsersCollectorTest, FailedQueriesFallBackOneByOne) {
  std::filesystem::remove(m.dir().path() /
                          "wmi/ROOT/CIMV2/Win32_GroupUser.json");
  std::filesystem::remove(m.dir().path() /
                          "wmi/ROOT/CIMV2/Win32_UserProfile.json");
  m.wmi("Win32_UserAccount", json::array({account("ana", "S-N")}));
  const std::vector<LocalUser> users = collect();
  ASSERT_EQ(users.size(), 1u);
  EXPECT_FALSE(users[0].is_admin);
  EXPECT_EQ(users[0].profile_path, "C:\\Users\\ana");
  std::filesystem::remove(m.dir().path() /
                          "wmi/ROOT/CIMV2/Win32_UserAccount.json");
  m.reload();
  EXPECT_TRUE(collect().empty());
}

}  // namespace
}  // namespace quilmor
