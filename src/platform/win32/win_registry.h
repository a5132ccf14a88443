// The registry through RegOpenKeyExW, RegQueryValueExW, RegEnumKeyExW and
// RegEnumValueW, answering with their own result codes and buffer sizes.
#pragma once

#include "platform/platform.h"

namespace quilmor::win32 {

class WinRegistry : public Registry {
 public:
  RegistryOpenResult open_key(RegistryRoot root, std::string_view path,
                              std::uint32_t access_mask) override;
  RegistryQueryResult query_value(RegistryKeyHandle& key,
                                  std::string_view value_name,
                                  std::size_t buffer_size) override;
  RegistryEnumKeyResult enum_key(RegistryKeyHandle& key, std::uint32_t index,
                                 std::size_t name_units) override;
  RegistryEnumValueResult enum_value(RegistryKeyHandle& key,
                                     std::uint32_t index,
                                     std::size_t name_units,
                                     std::size_t data_bytes) override;
};

}  // namespace quilmor::win32
