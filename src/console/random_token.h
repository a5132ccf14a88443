// Unguessable tokens from OpenSSL's random generator.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quilmor::console {

// `bytes` random bytes as lower-case hexadecimal (twice as many digits).
// Aborts the program when the generator fails: a console that cannot make
// unguessable ids must not hand out sessions.
std::string random_hex_token(std::size_t bytes);

// Equality in a time that does not depend on where the texts differ.
bool tokens_equal(std::string_view a, std::string_view b);

// Overwrites the text's bytes (a password's copy) so that no trace of them
// stays in memory once the text is freed.
void wipe(std::string& secret);

}  // namespace quilmor::console
