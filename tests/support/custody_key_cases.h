// Public keys a custody must refuse for their exponent, beside the same
// modulus with the usual one, and the host's sealing to read them with.
// The modulus is one 2048-bit key's whose private half was discarded.
#pragma once

#include "platform/sealing_port.h"

namespace quilmor::testing {

extern const char* const kCustodyKeyExponent65537;  // acceptable
extern const char* const kCustodyKeyExponent1;  // "sealing" that hides nothing
extern const char* const kCustodyKeyExponent3;  // odd, too small
extern const char* const kCustodyKeyExponent65538;  // large, even

// The simulated machine's sealing (the host's OpenSSL), for tests whose
// platform is put together without one.
Sealing& host_sealing();

}  // namespace quilmor::testing
