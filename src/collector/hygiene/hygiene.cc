#include "collector/hygiene/hygiene.h"

namespace quilmor {

// PLACEHOLDER: nothing measured yet; the hygiene collector replaces it.
HygieneInfo collect_hygiene(Platform&) { return HygieneInfo{}; }

}  // namespace quilmor
