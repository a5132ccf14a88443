/*
 * Finds the first install-settings flag on a command line and takes every argument after it as its
 * assignments. It also turns a hex value back into text, refusing an odd digit count, a non-hex
 * character, bytes that are not UTF-8 and a NUL.
 */
#include "install_arguments.h"

#include <algorithm>

#include "common/text.h"
#include "install_settings.h"

namespace quilmor {
namespace {

// Gives 0 to 15 for one hex digit in either case, or -1, which decode_hex_value treats as a
// refusal.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<InstallArguments> find_install_arguments(
    const std::vector<std::string>& arguments) {
  const auto flag = std::find_if(arguments.begin(), arguments.end(),
                                 [](const std::string& argument) {
                                   return argument == kInstallSettingsFlag ||
                                          argument == kInstallSettingsHexFlag;
                                 });
  if (flag == arguments.end()) return std::nullopt;
  // Only the first flag found counts; a later flag of either form is kept as one of its
  // assignments.
  const bool hex = *flag == kInstallSettingsHexFlag;
  return InstallArguments{hex ? kInstallSettingsHexFlag : kInstallSettingsFlag,
                          hex,
                          std::vector<std::string>(flag + 1, arguments.end())};
}

DecodedValue decode_hex_value(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return {"", "un número impar de cifras hexadecimales"};
  }
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]);
    const int low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) {
      return {"", "caracteres que no son cifras hexadecimales"};
    }
    // For example, "4A" gives 4*16+10 = 74.
    bytes += static_cast<char>(high * 16 + low);
  }
  if (!is_valid_utf8(bytes)) return {"", "bytes que no son texto UTF-8"};
  if (bytes.find('\0') != std::string::npos) {
    return {"", "un carácter nulo"};
  }
  return {bytes, ""};
}

}  // namespace quilmor
