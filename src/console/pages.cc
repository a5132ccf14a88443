#include "console/page.h"

namespace quilmor::console {

std::vector<PageRoute> console_pages() { return {}; }

}  // namespace quilmor::console
