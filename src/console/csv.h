// CSV as RFC 4180 writes it, for a spreadsheet to open.
#pragma once

#include <string>
#include <vector>

namespace quilmor::console {

// One record: fields separated by commas, every field quoted (quotes
// doubled), ended by CRLF. Quoting every field keeps a record whole in a
// reader that splits on commas; a reader of a locale whose list separator
// is ';' splits inside a field anyway, so each place a cell can begin is
// disarmed: an = + - @ tab or carriage return at the start of the field,
// or right after a ';', a ',' or a line break in it (a reader that lost
// track of the quotes starts a row there), gets an apostrophe before it
// (blanks in between are passed over, for readers that trim them), so what
// a PC reports or a user types never runs there as a formula.
std::string csv_record(const std::vector<std::string>& fields);

}  // namespace quilmor::console
