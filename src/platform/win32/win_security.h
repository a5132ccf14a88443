// Who may change a folder: its owner and the entries of its DACL, read as
// plain facts, and the rule that decides whether users who are not
// administrators can create or change entries in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/result.h"

namespace quilmor::win32 {

// The security descriptor create_private_directories gives the folders it
// makes: protected from inheritance, full control for SYSTEM and
// Administrators only, inherited by everything made inside.
inline constexpr const wchar_t* kPrivateFolderSddl =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The descriptors the agent's own entries get when they are made anew:
// owned by Administrators, protected from inheritance, full control for
// SYSTEM and Administrators only (a folder's entries passed on to what is
// made inside it).
inline constexpr const wchar_t* kOwnFolderSddl =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
inline constexpr const wchar_t* kOwnFileSddl =
    L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

struct AceFacts {
  // ACCESS_ALLOWED_ACE_TYPE and its object and callback forms are allows,
  // ACCESS_DENIED_ACE_TYPE and its forms denials; the rest (audit, label)
  // grant nothing.
  enum class Kind { kAllow, kDeny, kOther };
  Kind kind = Kind::kOther;
  std::uint8_t flags = 0;  // OBJECT_INHERIT_ACE, INHERIT_ONLY_ACE, ...
  std::uint32_t mask = 0;
  std::string sid;  // "S-1-5-18"

  bool operator==(const AceFacts&) const = default;
};

struct FolderSecurity {
  std::string owner;            // the owner's SID; empty when there is none
  bool has_dacl = true;         // false: a NULL DACL, which lets everyone in
  bool protected_dacl = false;  // SE_DACL_PROTECTED: nothing inherited
  std::vector<AceFacts> aces;
};

// Accounts that may keep control of the agent's folders: SYSTEM,
// Administrators and TrustedInstaller.
bool is_trusted_account(const std::string& sid);

// Whether anyone beyond the trusted accounts can create, delete or change
// entries of the folder or change its rights: a NULL DACL; an owner that is
// not trusted (an owner may always rewrite the DACL); or an allow entry for
// any other account (Users, Authenticated Users, Everyone, INTERACTIVE,
// CREATOR OWNER, one user's own SID, ...) granting one of FILE_ADD_FILE,
// FILE_ADD_SUBDIRECTORY, FILE_DELETE_CHILD, DELETE, WRITE_DAC, WRITE_OWNER,
// GENERIC_WRITE or GENERIC_ALL. Entries that apply only to what is made
// inside count too: the folder's entries get them. Denials are not
// weighed, so the answer errs towards "writable".
bool lets_users_change(const FolderSecurity& security);

// The owner and DACL of the folder at a drive path, opened as
// open_folder opens it (a link on the way is refused, kInvalid).
Result<FolderSecurity> read_folder_security(const std::string& path);

// The user this process runs as ("S-1-5-18" as SYSTEM), or empty when the
// token cannot be read.
std::string process_user_sid();

// The ownership facts of an entry from its security. The trusted accounts
// are SYSTEM, Administrators and `process_user`, the elevated account the
// agent runs as (the administrator who runs the install by hand owns what
// it makes unless policy gives that to Administrators). The owner must be
// one of them; a NULL DACL or an allow entry (inherit-only ones included,
// since they reach what is made inside) for any other account grants
// others; a DACL that is not protected inherits.
EntryOwnership ownership_of(EntryOwnership::Kind kind,
                            const FolderSecurity& security,
                            const std::string& process_user);

// FileSystem::examine_ownership: the entry opened as itself relative to its
// folder (open_entry_handle), its kind from the handle's attribute tag,
// its owner and DACL from GetSecurityInfo on the same handle.
Result<EntryOwnership> read_entry_ownership(const std::string& path);

}  // namespace quilmor::win32
