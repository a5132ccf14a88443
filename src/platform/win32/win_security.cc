#include "platform/win32/win_security.h"

#include <aclapi.h>
#include <sddl.h>

#include <array>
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

constexpr std::array<std::string_view, 3> kTrustedAccounts = {
    "S-1-5-18",      // SYSTEM
    "S-1-5-32-544",  // Administrators
    // NT SERVICE\TrustedInstaller
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
};

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return {};
  std::string result = from_wide_lossy(text);
  LocalFree(text);
  return result;
}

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
      return const_cast<BYTE*>(at);
    }
    default: {
      const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
      return const_cast<DWORD*>(&ace->SidStart);
    }
  }
}

}  // namespace

bool is_trusted_account(const std::string& sid) {
  for (const std::string_view trusted : kTrustedAccounts) {
    if (sid == trusted) return true;
  }
  return false;
}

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
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code =
      GetSecurityInfo(folder->get(), SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return error_from_win32(code);
  const std::unique_ptr<void, LocalFreer> owned(descriptor);
  FolderSecurity security;
  security.owner = sid_text(owner);
  security.has_dacl = dacl != nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    security.protected_dacl = (control & SE_DACL_PROTECTED) != 0;
  }
  if (dacl == nullptr) return security;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* raw = nullptr;
    if (!GetAce(dacl, index, &raw)) return last_error();
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    AceFacts ace;
    ace.kind = kind_of(header->AceType);
    ace.flags = header->AceFlags;
    if (ace.kind != AceFacts::Kind::kOther) {
      // Every allow and deny form has the mask right after the header.
      ace.mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask;
      ace.sid = sid_text(sid_of(header));
    }
    security.aces.push_back(std::move(ace));
  }
  return security;
}

}  // namespace quilmor::win32
