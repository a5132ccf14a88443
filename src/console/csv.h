// CSV as RFC 4180 writes it, for a spreadsheet to open.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quilmor::console {

// One record: fields separated by commas, each quoted when it holds a
// comma, a quote, a line break or leading or trailing blanks (quotes
// doubled), ended by CRLF. A text field that starts with = + - @ or a tab
// or carriage return, which a spreadsheet would take for a formula, gets a
// leading apostrophe first: names reported by a PC are not to run there.
std::string csv_record(const std::vector<std::string>& fields);

}  // namespace quilmor::console
