// Small helpers for the Windows test programs, free of Windows headers.
#pragma once

#include <filesystem>
#include <string>

namespace quilmor::win32::testing {

// A path as the UTF-8 text the ports take.
std::string utf8_path(const std::filesystem::path& path);
std::filesystem::path path_of(const std::string& utf8);
std::u16string utf16(const std::string& utf8);
// The helper tool built beside the test program.
std::filesystem::path fake_tool_path();

}  // namespace quilmor::win32::testing
