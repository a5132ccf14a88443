// Sealing on the host's OpenSSL (libcrypto), the same primitives the
// administrator's `openssl pkeyutl` opens the result with.
#pragma once

#include "platform/sealing_port.h"

namespace quilmor::sim {

class OpensslSealing : public Sealing {
 public:
  Result<std::unique_ptr<SealingKey>> public_key(std::string_view pem) override;
};

}  // namespace quilmor::sim
