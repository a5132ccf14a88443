/*
 * Gives every caller one shared OpenSSL sealing, built on the first call.
 */
#include "support/custody_key_cases.h"

#include "platform/sim/openssl_sealing.h"

namespace quilmor::testing {

Sealing& host_sealing() {
  static sim::OpensslSealing sealing;
  return sealing;
}

}  // namespace quilmor::testing
