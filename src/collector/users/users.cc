#include "collector/users/users.h"

namespace quilmor {

// PLACEHOLDER: no accounts; the users collector replaces it.
std::vector<LocalUser> collect_users(Platform&, WmiHandle*) { return {}; }

}  // namespace quilmor
