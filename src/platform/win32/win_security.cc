/*
 * Reads the owner and DACL of files and folders into plain AceFacts and FolderSecurity values and
 * judges them. security_of reads them with GetSecurityInfo on an already open handle and copies
 * each ACE's kind, flags, mask and SID. Two rules weigh the result: lets_users_change compares
 * against SYSTEM, Administrators and TrustedInstaller, while ownership_of compares against SYSTEM,
 * Administrators and the process's own user. read_folder_security and read_entry_ownership open
 * the path first and read the security from that same handle; read_entry_ownership also works out
 * the entry's kind from its attribute tag.
 */
#include "platform/win32/win_security.h"

#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <vector>
#include <memory>
#include <string_view>

#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"
#include "platform/win32/win_folder.h"
#include "platform/win32/windows_api.h"

namespace quilmor::win32 {
namespace {

// Rights that let the holder put, remove or replace entries of a folder, or
// take its rights over.
constexpr std::uint32_t kChangingRights =
    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE |
    WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Matched by exact string comparison against the text sid_text produces.
constexpr std::array<std::string_view, 3> kTrustedAccounts = {
    "S-1-5-18",      // SYSTEM
    "S-1-5-32-544",  // Administrators
    // NT SERVICE\TrustedInstaller
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
};

// Releases the security descriptor that GetSecurityInfo allocates.
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// Empty for a null SID or a failed conversion. An empty SID never equals a trusted account, so
// such an owner counts as untrusted.
std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return {};
  std::string result = from_wide_lossy(text);
  LocalFree(text);
  return result;
}

// The callback forms are treated like their plain allow or deny forms.
AceFacts::Kind kind_of(BYTE type) {
  switch (type) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
      return AceFacts::Kind::kAllow;
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
      return AceFacts::Kind::kDeny;
    default:
      return AceFacts::Kind::kOther;
  }
}

// The SID of an ACE: right after the mask for the plain forms; the object
// forms carry flags and up to two GUIDs before it.
PSID sid_of(const ACE_HEADER* header) {
  // In the object forms the SID starts where ObjectType would sit, moved on by one GUID for each
  // flag that is set: with both flags set it starts 32 bytes after ObjectType, and with neither it
  // starts at ObjectType.
  switch (header->AceType) {
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE: {
      const auto* ace =
          reinterpret_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(header);
      const BYTE* at = reinterpret_cast<const BYTE*>(&ace->ObjectType);
      if ((ace->Flags & ACE_OBJECT_TYPE_PRESENT) != 0) at += sizeof(GUID);
      if ((ace->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) != 0) {
        at += sizeof(GUID);
      }
      // The const_cast only fits the PSID type; the SID is read and never written.
      return const_cast<BYTE*>(at);
    }
    default: {
      const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
      return const_cast<DWORD*>(&ace->SidStart);
    }
  }
}

// The owner and DACL of an open file or folder.
Result<FolderSecurity> security_of(HANDLE handle) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code =
      GetSecurityInfo(handle, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return error_from_win32(code);
  // The owner and DACL pointers point into this descriptor, so it stays alive until the SIDs have
  // been copied into strings.
  const std::unique_ptr<void, LocalFreer> owned(descriptor);
  FolderSecurity security;
  security.owner = sid_text(owner);
  security.has_dacl = dacl != nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // If the control cannot be read, protected_dacl keeps its default of false.
  if (GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    security.protected_dacl = (control & SE_DACL_PROTECTED) != 0;
  }
  if (dacl == nullptr) return security;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* raw = nullptr;
    // One unreadable ACE fails the whole read, so a partial list is never returned.
    if (!GetAce(dacl, index, &raw)) return last_error();
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    AceFacts ace;
    ace.kind = kind_of(header->AceType);
    ace.flags = header->AceFlags;
    // Kinds that grant nothing keep a mask of 0 and an empty SID, so neither rule counts them.
    if (ace.kind != AceFacts::Kind::kOther) {
      // Every allow and deny form has the mask right after the header.
      ace.mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask;
      ace.sid = sid_text(sid_of(header));
    }
    security.aces.push_back(std::move(ace));
  }
  return security;
}


}  // namespace

bool is_trusted_account(const std::string& sid) {
  for (const std::string_view trusted : kTrustedAccounts) {
    if (sid == trusted) return true;
  }
  return false;
}

// Returns true at the first sign of a writer: a NULL DACL, then an untrusted owner, then any allow
// ACE for an untrusted SID whose mask shares a bit with kChangingRights.
bool lets_users_change(const FolderSecurity& security) {
  if (!security.has_dacl) return true;
  if (!is_trusted_account(security.owner)) return true;
  for (const AceFacts& ace : security.aces) {
    if (ace.kind == AceFacts::Kind::kAllow &&
        (ace.mask & kChangingRights) != 0 && !is_trusted_account(ace.sid)) {
      return true;
    }
  }
  return false;
}

Result<FolderSecurity> read_folder_security(const std::string& path) {
  auto folder = open_folder_handle(path, READ_CONTROL);
  if (!folder) return folder.error();
  return security_of(folder->get());
}

// Returns empty if the token cannot be opened or if its TokenUser data does not fit in the
// 256-byte buffer.
std::string process_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::vector<BYTE> buffer(256);
  DWORD needed = 0;
  const bool read = GetTokenInformation(token, TokenUser, buffer.data(),
                                        static_cast<DWORD>(buffer.size()),
                                        &needed) != 0;
  // The token is closed before the result is checked, so it is closed on both paths.
  CloseHandle(token);
  if (!read) return {};
  return sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

EntryOwnership ownership_of(EntryOwnership::Kind kind,
                            const FolderSecurity& security,
                            const std::string& process_user) {
  // An empty process_user matches nothing, so only SYSTEM and Administrators remain trusted.
  const auto own_account = [&](const std::string& sid) {
    return sid == "S-1-5-18" || sid == "S-1-5-32-544" ||
           (!process_user.empty() && sid == process_user);
  };
  EntryOwnership entry;
  entry.kind = kind;
  entry.owner_trusted = own_account(security.owner);
  // Any allow ACE for another account counts, whatever its mask or inherit flags; denials and
  // other kinds are ignored.
  entry.others_granted = !security.has_dacl;
  for (const AceFacts& ace : security.aces) {
    if (ace.kind == AceFacts::Kind::kAllow && !own_account(ace.sid)) {
      entry.others_granted = true;
    }
  }
  entry.inherits = !security.protected_dacl;
  return entry;
}

Result<EntryOwnership> read_entry_ownership(const std::string& path) {
  auto entry = open_entry_handle(path, READ_CONTROL);
  if (!entry) return entry.error();
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(entry->get(), FileAttributeTagInfo, &tag,
                                    sizeof tag)) {
    return last_error();
  }
  using Kind = EntryOwnership::Kind;
  Kind kind = Kind::kFile;
  // The order of checks matters: a reparse point whose tag has the name-surrogate bit, or whose
  // tag is zero, is a link even when it is also a directory. Otherwise a directory is a folder,
  // and a non-directory handle that is not a disk file is Other.
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      ((tag.ReparseTag & kReparseTagNameSurrogate) != 0 ||
       tag.ReparseTag == 0)) {
    kind = Kind::kLink;
  } else if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    kind = Kind::kFolder;
  } else if (GetFileType(entry->get()) != FILE_TYPE_DISK) {
    kind = Kind::kOther;
  }
  const auto security = security_of(entry->get());
  if (!security) return security.error();
  // The process user is read again on each call.
  return ownership_of(kind, *security, process_user_sid());
}

}  // namespace quilmor::win32
