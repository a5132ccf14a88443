// Base64 text of bytes (RFC 4648, standard alphabet, padded with "=").
#pragma once

#include <string>
#include <string_view>

namespace quilmor {

std::string base64_encode(std::string_view bytes);

}  // namespace quilmor
