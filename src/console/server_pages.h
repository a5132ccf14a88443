// The few pages the server itself shows, before and around the pages of
// console_pages(): the login form and a short message (a refusal, a page
// not found).
#pragma once

#include <string>
#include <string_view>

namespace quilmor::console {

// The login form (fields usuario, contrasena and the hidden csrf token),
// with `message` above it when not empty.
std::string login_page(std::string_view token, std::string_view message);

// A page with a title and one paragraph, and a link to the console's root.
std::string message_page(std::string_view title, std::string_view message);

}  // namespace quilmor::console
