/*
 * Lists the machine's volumes and answers questions about each one through the Win32 volume calls.
 * Each UTF-8 volume name is converted to wide text on the way in, and each wide result is
 * converted back lossily. volume_names supplies the names the other methods take, and drive_type
 * falls back on mount_paths when the name alone gets no answer. The class keeps no state. Only
 * volume_names reports the Win32 error; the other methods signal failure with an empty optional,
 * an empty list or false.
 */
#include "platform/win32/win_volumes.h"

#include <vector>

#include "platform/win32/owners.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"
#include "platform/win32/windows_api.h"

namespace quilmor::win32 {
namespace {

// Volume GUID paths are 49 units; label and file-system names at most
// MAX_PATH + 1, as GetVolumeInformationW documents.
constexpr DWORD kVolumeNameUnits = 1024;
constexpr DWORD kInfoUnits = MAX_PATH + 1;

}  // namespace

Result<std::vector<std::string>> WinVolumes::volume_names() {
  std::vector<wchar_t> name(kVolumeNameUnits);
  // FindFirstVolumeW writes the first name into `name` itself, so the loop stores a name before it
  // asks for the next one.
  VolumeFindHandle find(FindFirstVolumeW(name.data(), kVolumeNameUnits));
  if (!find) return last_error();
  std::vector<std::string> names;
  for (;;) {
    names.push_back(from_wide_lossy(name.data()));
    if (!FindNextVolumeW(find.get(), name.data(), kVolumeNameUnits)) {
      const DWORD code = GetLastError();
      // ERROR_NO_MORE_FILES is the normal end of the walk; any other code returns that error and
      // drops the names gathered so far.
      if (code == ERROR_NO_MORE_FILES) break;
      return error_from_win32(code);
    }
  }
  return names;
}

std::uint32_t WinVolumes::drive_type(const std::string& volume) {
  const UINT type = GetDriveTypeW(to_wide(volume).c_str());
  // Only DRIVE_UNKNOWN and DRIVE_NO_ROOT_DIR trigger the fallback; a volume with no mount path
  // keeps that first answer.
  if (type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR) return type;
  // Windows answers for a volume GUID path; Wine only for a mount path,
  // which names the same volume.
  const std::vector<std::string> paths = mount_paths(volume);
  return paths.empty() ? type : GetDriveTypeW(to_wide(paths.front()).c_str());
}

std::optional<VolumeInformation> WinVolumes::information(
    const std::string& volume) {
  std::vector<wchar_t> label(kInfoUnits);
  std::vector<wchar_t> filesystem(kInfoUnits);
  if (!GetVolumeInformationW(to_wide(volume).c_str(), label.data(), kInfoUnits,
                             nullptr, nullptr, nullptr, filesystem.data(),
                             kInfoUnits)) {
    return std::nullopt;
  }
  return VolumeInformation{from_wide_lossy(label.data()),
                           from_wide_lossy(filesystem.data())};
}

std::vector<std::string> WinVolumes::mount_paths(const std::string& volume) {
  const std::wstring name = to_wide(volume);
  std::vector<wchar_t> buffer(MAX_PATH);
  DWORD needed = 0;
  while (!GetVolumePathNamesForVolumeNameW(name.c_str(), buffer.data(),
                                           static_cast<DWORD>(buffer.size()),
                                           &needed)) {
    // The loop retries only when the call asks for more room than the buffer has, so it cannot
    // spin on an unchanged size; any other failure yields no paths.
    if (GetLastError() != ERROR_MORE_DATA || needed <= buffer.size()) return {};
    buffer.resize(needed);
  }
  // A list of NUL-terminated paths ending with an empty one.
  std::vector<std::string> paths;
  const wchar_t* cursor = buffer.data();
  const wchar_t* end = buffer.data() + buffer.size();
  // Stops at the empty string that ends the list, or at the buffer's end if no empty string is
  // found; each step skips one path and its NUL, so a three-unit path moves the cursor four units.
  while (cursor < end && *cursor != L'\0') {
    const std::wstring path(cursor);
    paths.push_back(from_wide_lossy(path));
    cursor += path.size() + 1;
  }
  return paths;
}

bool WinVolumes::can_open(const std::string& volume) {
  // The volume device itself is the GUID path without its final backslash.
  std::wstring device = to_wide(volume);
  while (!device.empty() && device.back() == L'\\') device.pop_back();
  // Desired access 0 asks for neither read nor write rights, so this only tests whether the volume
  // device can be opened at all.
  UniqueHandle handle(CreateFileW(device.c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  return handle.valid();
}

std::optional<DiskSpace> WinVolumes::disk_space(const std::string& volume) {
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  ULARGE_INTEGER total_free{};
  if (!GetDiskFreeSpaceExW(to_wide(volume).c_str(), &available, &total,
                           &total_free)) {
    return std::nullopt;
  }
  // Only the total size and the total free bytes are kept; the bytes available to the calling user
  // are read but dropped.
  return DiskSpace{total.QuadPart, total_free.QuadPart};
}

}  // namespace quilmor::win32
