// Public keys a custody must refuse for their exponent, beside the same
// modulus with the usual one (custody_key_pems.h), and the host's sealing
// to read them with.
#pragma once

#include "platform/sealing_port.h"
#include "support/custody_key_pems.h"

namespace quilmor::testing {

// The simulated machine's sealing (the host's OpenSSL), for tests whose
// platform is put together without one.
Sealing& host_sealing();

}  // namespace quilmor::testing
