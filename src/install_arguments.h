// The two forms in which an installer hands the agent its settings, each a
// flag followed by NAME=... arguments up to the end of the command line:
//
//   --install-settings NAME=VALUE ...      the values as typed, for an
//                                          administrator at a prompt
//   --install-settings-hex NAME=HEX ...    each value's UTF-8 bytes as two
//                                          hex digits, for the package
//
// A value typed on a Windows command line goes through its quoting rules
// (a backslash before a quote escapes it, a quote ends the argument), so a
// value ending in a backslash or holding a quote comes out as another
// text, or as other arguments. Hex digits mean the same under every
// quoting rule, so the package's values arrive byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilmor {

inline constexpr const char* kInstallSettingsHexFlag = "--install-settings-hex";

// The first of the two flags on a command line and the arguments after it.
struct InstallArguments {
  const char* flag;  // kInstallSettingsFlag or kInstallSettingsHexFlag
  bool hex;
  std::vector<std::string> assignments;
};

// Absent when neither flag is there (a normal run). Arguments before the
// flag (the program path, another switch) are not its.
std::optional<InstallArguments> find_install_arguments(
    const std::vector<std::string>& arguments);

// The text the HEX of a NAME=HEX argument stands for: two hex digits per
// byte, either case. `refusal` says in words why there is none (an odd
// count or a character that is not a hex digit; bytes that are not UTF-8
// text, or a NUL, which no installer property can hold); it is empty when
// `value` holds the text.
struct DecodedValue {
  std::string value;
  std::string refusal;
};
DecodedValue decode_hex_value(std::string_view hex);

}  // namespace quilmor
