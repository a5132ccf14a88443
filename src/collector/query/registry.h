// Read-only registry access with the decoding rules of every value kind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "common/unicode.h"

namespace quilmor {

enum class RegistryView { kNative, kView64, kView32 };

// REG_ type numbers.
namespace reg_type {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kSz = 1;
inline constexpr std::uint32_t kExpandSz = 2;
inline constexpr std::uint32_t kBinary = 3;
inline constexpr std::uint32_t kDword = 4;
inline constexpr std::uint32_t kDwordBigEndian = 5;
inline constexpr std::uint32_t kLink = 6;
inline constexpr std::uint32_t kMultiSz = 7;
inline constexpr std::uint32_t kQword = 11;
inline constexpr std::uint32_t kFirstUnknown = 12;
}  // namespace reg_type

struct RegistryValue {
  std::uint32_t kind = 0;
  std::vector<std::uint8_t> data;
};

// An open key; closed when dropped.
class RegistryKey {
 public:
  RegistryKey(Registry& registry, std::unique_ptr<RegistryKeyHandle> handle)
      : registry_(&registry), handle_(std::move(handle)) {}
  Registry& registry() { return *registry_; }
  RegistryKeyHandle& handle() { return *handle_; }

 private:
  Registry* registry_;
  std::unique_ptr<RegistryKeyHandle> handle_;
};

// The access mask for reading in a view: 0x20019, 0x20119 or 0x20219.
std::uint32_t registry_access_mask(RegistryView view);

// Fails with the registry's result code in the message when the key cannot
// be opened.
Result<RegistryKey> open_reg_key(Registry& registry, RegistryRoot root,
                                 std::string_view path, RegistryView view);

// Values are read with a 2,048-byte first buffer and read again at the size
// the registry reports when they are larger. Any error, and a kind of 12 or
// more, is absent.
//
// REG_SZ, REG_EXPAND_SZ (not expanded) and REG_MULTI_SZ (line feeds between
// the strings); anything else, or a missing value, is absent.
std::optional<std::string> read_reg_string(RegistryKey& key,
                                           std::string_view name);
// REG_DWORD or REG_DWORD_BIG_ENDIAN of exactly 4 bytes.
std::optional<std::uint32_t> read_reg_dword(RegistryKey& key,
                                            std::string_view name);

// In registry index order. An index that answers an error is passed over,
// and so is a name that is not well-formed UTF-16 (and, for values, a kind
// of 12 or more).
std::vector<std::string> enum_reg_subkey_names(RegistryKey& key);
std::vector<std::pair<std::string, RegistryValue>> enum_reg_values(
    RegistryKey& key);

// Text kinds as read_reg_string decodes them, REG_DWORD and REG_QWORD in
// decimal (failing on another length), any other kind as its bytes:
// "[1, 0, 255]", "[]".
Result<std::string> reg_value_to_text(const RegistryValue& value);

// UTF-16LE bytes to UTF-8: an odd trailing byte is ignored and unpaired
// surrogates become U+FFFD.
std::string decode_utf16le(const std::vector<std::uint8_t>& bytes);

}  // namespace quilmor
