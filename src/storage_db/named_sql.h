// Named placeholders (":name") turned into the client's positional markers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quilmor {

struct PositionalSql {
  std::string text;                // every placeholder replaced by "?"
  std::vector<std::string> names;  // one per "?", in order of appearance
};

// A placeholder is a colon followed by one or more ASCII letters, digits or
// underscores. Nothing inside a quoted literal ('...', "..."), a quoted
// identifier (`...`) or a comment (-- to end of line, # to end of line,
// /* ... */) is a placeholder, so texts such as 'C:' or '10:30' pass through
// untouched. A name may appear more than once; each occurrence is its own
// marker. Fails on a literal, identifier or comment left open, and on a "?"
// of the text's own, which no name could fill.
Result<PositionalSql> to_positional(std::string_view sql);

}  // namespace quilmor
