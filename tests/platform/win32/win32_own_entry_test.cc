// The rule that reads an entry's owner and DACL as ownership facts
// (ownership_of), on descriptors as GetSecurityInfo delivers them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/win_security.h"

namespace quilmor::win32 {
namespace {

TEST(Win32OwnEntry, OwnerAndDaclGiveTheOwnershipFacts) {
  using Kind = AceFacts::Kind;
  constexpr std::uint8_t kInherit = 0x3;  // object and container inherit
  constexpr std::uint32_t kFull = 0x1F01FF;
  constexpr std::uint32_t kRead = 0x1200A9;
  const std::string sy = "S-1-5-18";
  const std::string ba = "S-1-5-32-544";
  const std::string installer = "S-1-5-21-1-2-3-500";  // the elevated admin
  const std::string user = "S-1-5-21-1-2-3-1001";
  const AceFacts system{Kind::kAllow, kInherit, kFull, sy};
  const AceFacts admins{Kind::kAllow, kInherit, kFull, ba};
  // Each case gives the descriptor fields to build and, in the last three fields, the facts
  // ownership_of is expected to report for it.
  struct Case {
    const char* name;
    std::string owner;
    bool has_dacl;
    bool protected_dacl;
    std::vector<AceFacts> aces;
    bool owner_trusted, others_granted, inherits;
  };
  // The owner counts as trusted only when it is SYSTEM, Administrators or the account passed in
  // (installer), so the user-owned case is the only untrusted one. An allow entry for any other
  // SID sets others_granted, even an inherit-only one (flags 0xB) or one for Users. A deny entry
  // for Everyone does not set it. A missing (NULL) DACL sets both others_granted and inherits. An
  // unprotected DACL sets inherits.
  const Case cases[] = {
      {"as the agent makes it", ba, true, true, {system, admins}, true, false,
       false},
      {"owned by SYSTEM", sy, true, true, {system, admins}, true, false, false},
      {"owned by the account the agent runs as", installer, true, true,
       {system, admins, {Kind::kAllow, 0, kFull, installer}}, true, false,
       false},
      {"a user's folder", user, true, true, {system, admins}, false, false,
       false},
      {"users may read", ba, true, true,
       {system, admins, {Kind::kAllow, kInherit, kRead, "S-1-5-32-545"}}, true,
       true, false},
      {"inherit-only for CREATOR OWNER", ba, true, true,
       {system, admins, {Kind::kAllow, 0xB, kFull, "S-1-3-0"}}, true, true,
       false},
      {"a denial grants nothing", ba, true, true,
       {{Kind::kDeny, 0, kFull, "S-1-1-0"}, system, admins}, true, false,
       false},
      {"a NULL DACL lets everyone in", ba, false, false, {}, true, true, true},
      {"rights from the folder above", ba, true, false, {system, admins}, true,
       false, true},
  };
  for (const Case& c : cases) {
    // Failures are labelled with the case name, since every case runs through the same
    // expectations.
    SCOPED_TRACE(c.name);
    FolderSecurity security;
    security.owner = c.owner;
    security.has_dacl = c.has_dacl;
    security.protected_dacl = c.protected_dacl;
    security.aces = c.aces;
    const EntryOwnership entry =
        ownership_of(EntryOwnership::Kind::kFolder, security, installer);
    EXPECT_EQ(entry.owner_trusted, c.owner_trusted);
    EXPECT_EQ(entry.others_granted, c.others_granted);
    EXPECT_EQ(entry.inherits, c.inherits);
  }
  // Without the process's own account, only SYSTEM and Administrators.
  FolderSecurity by_installer;
  by_installer.owner = installer;
  by_installer.protected_dacl = true;
  // The same owner that is trusted in the table loses that trust once an empty account string is
  // passed.
  EXPECT_FALSE(
      ownership_of(EntryOwnership::Kind::kFile, by_installer, "").owner_trusted);
}

}  // namespace
}  // namespace quilmor::win32
