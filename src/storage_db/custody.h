// How one run keeps BitLocker recovery keys: in the server's AES custody
// under DB_CUSTODY_KEY, or sealed on the PC to the administrator's RSA
// public key (DB_CUSTODY_PUBLIC_KEY), which no PC and no agent account can
// open.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// A custody public key file as read and checked, and the very text checked
// (what the install step copies, so nothing read later is copied unseen).
struct CustodyPublicKey {
  std::string pem;
  std::unique_ptr<SealingKey> key;
};

// Whether an RSA key may hold recovery keys: at least kMinCustodyKeyBits,
// and an odd public exponent of 65537 or more (a small or even one, 1
// above all, lets the sealed text be opened without the private key). The
// reason it may not, in Spanish, or none.
std::optional<std::string> custody_key_refusal(const SealingKey& key);

// The custody public key of a PEM text: refused when the text holds a
// private key of any kind (it must never be copied or kept on a PC), when
// it holds no RSA "PUBLIC KEY" block, or by custody_key_refusal. The
// error's message is the reason, in Spanish.
Result<std::unique_ptr<SealingKey>> custody_public_key(Sealing& sealing,
                                                       std::string_view pem);

// The file at `path` read as a settings file (no link, no pipe or device,
// at most kSettingsFileBytes) and checked by custody_public_key. The
// error's message is the reason, in Spanish.
Result<CustodyPublicKey> read_custody_public_key(FileSystem& fs,
                                                 Sealing& sealing,
                                                 const std::string& path);

// The custody the settings ask for. With DB_CUSTODY_PUBLIC_KEY, its file is
// read and checked (read_custody_public_key); when that fails, one warning
// line on standard error names the file, says why and that this run stores
// its report without a recovery key.
Custody prepare_custody(Platform& platform, const DbSettings& settings);

// The warning of a key that could not be sealed (or a public key that
// could not be used), with the reason.
std::string unsealed_warning(std::string_view reason);

}  // namespace quilmor
