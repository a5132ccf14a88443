// Registry port: raw keys, value types and bytes, with the Windows result
// codes, so the decoding and the buffer protocol live in portable code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quilmor {

// Windows system error codes the registry calls answer with.
namespace win_error {
inline constexpr std::int32_t kSuccess = 0;
inline constexpr std::int32_t kFileNotFound = 2;
inline constexpr std::int32_t kAccessDenied = 5;
inline constexpr std::int32_t kMoreData = 234;
inline constexpr std::int32_t kNoMoreItems = 259;
}  // namespace win_error

enum class RegistryRoot { kLocalMachine, kCurrentUser };

// Access masks for opening keys read-only in each view.
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWow64_64 = 0x0100;
inline constexpr std::uint32_t kKeyWow64_32 = 0x0200;

// An open key; closing it is the owner's drop.
class RegistryKeyHandle {
 public:
  virtual ~RegistryKeyHandle() = default;
};

struct RegistryOpenResult {
  std::int32_t code = win_error::kSuccess;
  std::unique_ptr<RegistryKeyHandle> key;  // set when code is kSuccess
};

struct RegistryQueryResult {
  std::int32_t code = win_error::kSuccess;
  std::uint32_t type = 0;          // REG_ type number as stored
  std::vector<std::uint8_t> data;  // the bytes, when code is kSuccess
  std::size_t required_size = 0;   // with kMoreData: the size needed
};

struct RegistryEnumKeyResult {
  std::int32_t code = win_error::kSuccess;
  std::u16string name;  // raw UTF-16 units, possibly ill-formed
};

struct RegistryEnumValueResult {
  std::int32_t code = win_error::kSuccess;
  std::u16string name;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  std::size_t required_size = 0;  // with kMoreData: the data size needed
};

class Registry {
 public:
  virtual ~Registry() = default;
  // `path` is a sub-key path with backslashes, UTF-8.
  virtual RegistryOpenResult open_key(RegistryRoot root, std::string_view path,
                                      std::uint32_t access_mask) = 0;
  // Answers kMoreData (with required_size) when the value holds more than
  // `buffer_size` bytes.
  virtual RegistryQueryResult query_value(RegistryKeyHandle& key,
                                          std::string_view value_name,
                                          std::size_t buffer_size) = 0;
  // kMoreData when the name needs more than `name_units` UTF-16 units
  // (the terminating NUL included); kNoMoreItems past the last index.
  virtual RegistryEnumKeyResult enum_key(RegistryKeyHandle& key,
                                         std::uint32_t index,
                                         std::size_t name_units) = 0;
  virtual RegistryEnumValueResult enum_value(RegistryKeyHandle& key,
                                             std::uint32_t index,
                                             std::size_t name_units,
                                             std::size_t data_bytes) = 0;
};

}  // namespace quilmor
