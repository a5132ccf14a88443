/*
 * Converts between std::filesystem paths and the UTF-8 strings the ports take by copying the
 * u8string bytes either way. It also locates the fake tool beside the running test program through
 * the elevation port's executable_path, and throws when that path is unknown.
 */
#include "platform/win32/test_paths.h"

#include <stdexcept>

#include "common/unicode.h"
#include "platform/win32/win_ports.h"

namespace quilmor::win32::testing {

std::string utf8_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path path_of(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::u16string utf16(const std::string& utf8) { return utf8_to_utf16(utf8); }

std::filesystem::path fake_tool_path() {
  WinElevation elevation;
  const auto self = elevation.executable_path();
  if (!self) throw std::runtime_error("own executable path unknown");
  return path_of(*self).parent_path() / "quilmor_fake_tool.exe";
}

}  // namespace quilmor::win32::testing
