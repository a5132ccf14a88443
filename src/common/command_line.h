// Windows command-line text: how an argument list becomes one text for
// CreateProcessW or ShellExecuteW, and how a started program splits it
// back (the rules of CommandLineToArgvW and the C runtime).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quilmor {

// Quotes one argument so that it splits back unchanged. Arguments without
// blanks or quotes stay as they are; one with a space is wrapped in double
// quotes; quotes inside and backslashes before a quote are escaped.
std::string quote_windows_argument(std::string_view argument);

// The arguments quoted and joined with single spaces; empty for none.
std::string join_windows_arguments(const std::vector<std::string>& arguments);

// Splits argument text (no program name at the front) into arguments.
std::vector<std::string> split_windows_arguments(std::string_view text);

}  // namespace quilmor
