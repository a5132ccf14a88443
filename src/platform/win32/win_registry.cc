#include "platform/win32/win_registry.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/win32/owners.h"
#include "platform/win32/wide.h"
#include "platform/win32/windows_api.h"

namespace quilmor::win32 {
namespace {

// Closed on drop. An empty path opens the predefined root itself, which
// the owner leaves open.
class WinKey : public RegistryKeyHandle {
 public:
  explicit WinKey(HKEY key) : key_(key) {}
  HKEY get() const { return key_.get(); }

 private:
  UniqueKey key_;
};

HKEY root_key(RegistryRoot root) {
  return root == RegistryRoot::kLocalMachine ? HKEY_LOCAL_MACHINE
                                             : HKEY_CURRENT_USER;
}

HKEY handle_of(RegistryKeyHandle& key) {
  return static_cast<WinKey&>(key).get();
}

// The Win32 calls count sizes in 32 bits; larger requests are clamped,
// which the registry then answers with ERROR_MORE_DATA.
DWORD as_dword(std::size_t size) {
  return static_cast<DWORD>(
      std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
}

std::u16string units_of(const std::vector<wchar_t>& buffer, DWORD length) {
  return std::u16string(buffer.begin(), buffer.begin() + length);
}

}  // namespace

RegistryOpenResult WinRegistry::open_key(RegistryRoot root,
                                         std::string_view path,
                                         std::uint32_t access_mask) {
  HKEY opened = nullptr;
  const LSTATUS code = RegOpenKeyExW(root_key(root), to_wide(path).c_str(), 0,
                                     access_mask, &opened);
  if (code != ERROR_SUCCESS) return {static_cast<std::int32_t>(code), nullptr};
  return {win_error::kSuccess, std::make_unique<WinKey>(opened)};
}

RegistryQueryResult WinRegistry::query_value(RegistryKeyHandle& key,
                                             std::string_view value_name,
                                             std::size_t buffer_size) {
  RegistryQueryResult result;
  // One spare byte keeps the data pointer valid for a zero-byte buffer, so
  // the registry still answers ERROR_MORE_DATA instead of a size query.
  std::vector<std::uint8_t> buffer(buffer_size + 1);
  DWORD type = 0;
  DWORD size = as_dword(buffer_size);
  const LSTATUS code =
      RegQueryValueExW(handle_of(key), to_wide(value_name).c_str(), nullptr,
                       &type, buffer.data(), &size);
  result.code = static_cast<std::int32_t>(code);
  result.type = type;
  if (code == ERROR_MORE_DATA) {
    result.required_size = size;
  } else if (code == ERROR_SUCCESS) {
    buffer.resize(size);
    result.data = std::move(buffer);
  }
  return result;
}

RegistryEnumKeyResult WinRegistry::enum_key(RegistryKeyHandle& key,
                                            std::uint32_t index,
                                            std::size_t name_units) {
  std::vector<wchar_t> name(name_units + 1);
  DWORD length = as_dword(name_units);
  const LSTATUS code =
      RegEnumKeyExW(handle_of(key), index, name.data(), &length, nullptr,
                    nullptr, nullptr, nullptr);
  RegistryEnumKeyResult result;
  result.code = static_cast<std::int32_t>(code);
  if (code == ERROR_SUCCESS) result.name = units_of(name, length);
  return result;
}

RegistryEnumValueResult WinRegistry::enum_value(RegistryKeyHandle& key,
                                                std::uint32_t index,
                                                std::size_t name_units,
                                                std::size_t data_bytes) {
  std::vector<wchar_t> name(name_units + 1);
  std::vector<std::uint8_t> data(data_bytes + 1);
  DWORD name_length = as_dword(name_units);
  DWORD type = 0;
  DWORD data_length = as_dword(data_bytes);
  const LSTATUS code =
      RegEnumValueW(handle_of(key), index, name.data(), &name_length, nullptr,
                    &type, data.data(), &data_length);
  RegistryEnumValueResult result;
  result.code = static_cast<std::int32_t>(code);
  result.type = type;
  if (code == ERROR_MORE_DATA) {
    // Only a data buffer that was too small reports a size to retry with;
    // a name too long for its buffer leaves the size as it was.
    if (data_length > data_bytes) result.required_size = data_length;
  } else if (code == ERROR_SUCCESS) {
    result.name = units_of(name, name_length);
    data.resize(data_length);
    result.data = std::move(data);
  }
  return result;
}

}  // namespace quilmor::win32
