// Sealing on Windows' own cryptography: crypt32 decodes the PEM public key
// and imports it into CNG, whose bcrypt does the RSA-OAEP.
#pragma once

#include "platform/sealing_port.h"

namespace quilmor::win32 {

class WinSealing : public Sealing {
 public:
  Result<std::unique_ptr<SealingKey>> public_key(std::string_view pem) override;
};

}  // namespace quilmor::win32
