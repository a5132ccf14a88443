// Requests that change something come from the console's own pages: each
// carries the form's token (field "csrf") and an Origin header naming the
// console itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quilmor::console {

// The form field of the token, in every form that posts.
inline constexpr std::string_view kCsrfField = "csrf";

// Whether the form token sent equals the session's (in constant time). An
// empty token never matches.
bool csrf_token_matches(std::string_view sent, std::string_view expected);

// The tokens of the login form, which comes before any session: the time
// they were issued and a keyed hash of it under a secret of this process,
// so the server keeps no state for a form shown. Valid for an hour.
class LoginTokens {
 public:
  explicit LoginTokens(Clock& clock);
  std::string issue();
  bool valid(std::string_view token);

 private:
  std::string mac(std::string_view issued);
  Clock& clock_;
  std::string secret_;
};

}  // namespace quilmor::console
