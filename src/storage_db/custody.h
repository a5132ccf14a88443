// How one run keeps BitLocker recovery keys: in the server's AES custody
// under DB_CUSTODY_KEY, or sealed on the PC to the administrator's RSA
// public key (DB_CUSTODY_PUBLIC_KEY), which no PC and no agent account can
// open.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "storage_db/db_settings.h"

namespace quilmor {

inline constexpr unsigned kMinCustodyKeyBits = 2048;

struct Custody {
  // The AES custody under `custody_key`: the form without a public key.
  explicit Custody(std::string custody_key) : aes_key(std::move(custody_key)) {}
  Custody() = default;

  std::string aes_key;  // secret; unused when sealed
  // Keys are sealed on the PC: the AES column is never written.
  bool sealed = false;
  // The key to seal with. Null when sealed but the public key could not
  // be used this run: then no recovery key is stored at all.
  std::unique_ptr<SealingKey> public_key;
};

// The custody the settings ask for. With DB_CUSTODY_PUBLIC_KEY, its file is
// read and the key checked (RSA, at least kMinCustodyKeyBits); when that
// fails, one warning line on standard error says why and that this run
// stores its report without a recovery key.
Custody prepare_custody(Platform& platform, const DbSettings& settings);

// The warning of a key that could not be sealed (or a public key that
// could not be used), with the reason.
std::string unsealed_warning(std::string_view reason);

}  // namespace quilmor
