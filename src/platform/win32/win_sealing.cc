/*
 * Turns a PEM public key into an RSA key held by CNG and seals secrets with it using RSA-OAEP.
 * public_key finds the first PUBLIC KEY block, has crypt32 turn it into DER and then into a
 * decoded key info, checks that it is RSA, imports it as a bcrypt key handle, and reads the bit
 * length and exponent from the key's exported public blob. The WinSealingKey it returns owns that
 * handle. seal asks bcrypt twice, once for the output size and once to encrypt. Decoding failures
 * come back as kInvalid and bcrypt failures as kIo.
 */
#include "platform/win32/win_sealing.h"

#include "platform/win32/windows_api.h"
#include <wincrypt.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "platform/win32/win_error.h"

namespace quilmor::win32 {
namespace {

// The marker that is searched for; the text from it onward goes to CryptStringToBinaryA with
// CRYPT_STRING_BASE64HEADER, which reads the header and footer lines itself.
constexpr std::string_view kPemBegin = "-----BEGIN PUBLIC KEY-----";

// An NTSTATUS of bcrypt as text, with the name of the few a caller may meet
// (a system without RSA-OAEP answers with one of the first two).
std::string status_text(const char* call, NTSTATUS status) {
  // The cast gives %08lX the unsigned long it expects, so a failure code such as 0xC00000BB prints
  // as "0xC00000BB (STATUS_NOT_SUPPORTED)".
  const auto code = static_cast<unsigned long>(status);
  // Codes not listed get an empty suffix, so the text ends at the hex digits.
  const char* name = "";
  switch (code) {
    case 0xC0000002ul:
      name = " (STATUS_NOT_IMPLEMENTED)";
      break;
    case 0xC00000BBul:
      name = " (STATUS_NOT_SUPPORTED)";
      break;
    case 0xC000000Dul:
      name = " (STATUS_INVALID_PARAMETER)";
      break;
    case 0xC0000206ul:
      name = " (STATUS_INVALID_BUFFER_SIZE)";
      break;
  }
  // Sixteen bytes hold "0x", the eight hex digits of a 32-bit code and the terminator.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", code);
  return std::string(call) + " failed: NTSTATUS " + hex + name;
}

// A decoding call's failure: whatever the system's code, the text is not
// a key.
Error with_call(const char* call, Error error) {
  error.message = std::string(call) + " failed: " + error.message;
  error.kind = ErrorKind::kInvalid;
  return error;
}

// Copying is deleted so that the handle is destroyed exactly once, by the destructor of the one
// owner.
class WinSealingKey : public SealingKey {
 public:
  WinSealingKey(BCRYPT_KEY_HANDLE key, unsigned bits, std::string exponent)
      : key_(key), bits_(bits), exponent_(std::move(exponent)) {}
  ~WinSealingKey() override { BCryptDestroyKey(key_); }
  WinSealingKey(const WinSealingKey&) = delete;
  WinSealingKey& operator=(const WinSealingKey&) = delete;

  unsigned bits() const override { return bits_; }
  std::string public_exponent() const override { return exponent_; }

  Result<std::string> seal(std::string_view secret) const override {
    // BCryptEncrypt takes a ULONG length, so longer input is refused here rather than cut short by
    // the cast below.
    if (secret.size() > std::numeric_limits<ULONG>::max()) {
      return Error{ErrorKind::kInvalid, "secret too long"};
    }
    // SHA-256 for OAEP; CNG uses the same hash for MGF1.
    BCRYPT_OAEP_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM, nullptr, 0};
    // The input is only read; the declaration lacks the const.
    auto* in = reinterpret_cast<PUCHAR>(const_cast<char*>(secret.data()));
    const auto in_size = static_cast<ULONG>(secret.size());
    // The first call passes no output buffer, so bcrypt only writes the size it needs into `size`.
    ULONG size = 0;
    NTSTATUS status = BCryptEncrypt(key_, in, in_size, &padding, nullptr, 0,
                                    nullptr, 0, &size, BCRYPT_PAD_OAEP);
    if (!BCRYPT_SUCCESS(status)) {
      return Error{ErrorKind::kIo, status_text("BCryptEncrypt", status)};
    }
    std::string sealed(size, '\0');
    status = BCryptEncrypt(key_, in, in_size, &padding, nullptr, 0,
                           reinterpret_cast<PUCHAR>(sealed.data()), size, &size,
                           BCRYPT_PAD_OAEP);
    if (!BCRYPT_SUCCESS(status)) {
      return Error{ErrorKind::kIo, status_text("BCryptEncrypt", status)};
    }
    // The second call writes the count of bytes it actually produced into `size`, and the string
    // is trimmed to that count.
    sealed.resize(size);
    return sealed;
  }

 private:
  BCRYPT_KEY_HANDLE key_;
  unsigned bits_;
  std::string exponent_;
};

// The DER bytes of the first "PUBLIC KEY" block; other blocks before it
// are passed over, as OpenSSL does.
Result<std::string> public_key_der(std::string_view pem) {
  // Any text before the marker, other PEM blocks included, is skipped.
  const std::size_t begin = pem.find(kPemBegin);
  if (begin == std::string_view::npos) {
    return Error{ErrorKind::kInvalid, "no PEM public key"};
  }
  const std::string_view block = pem.substr(begin);
  // CryptStringToBinaryA counts its input in a DWORD.
  if (block.size() > std::numeric_limits<DWORD>::max()) {
    return Error{ErrorKind::kInvalid, "public key file too large"};
  }
  const auto length = static_cast<DWORD>(block.size());
  // First call with no output buffer: it only reports the DER size.
  DWORD size = 0;
  if (!CryptStringToBinaryA(block.data(), length, CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return with_call("CryptStringToBinaryA", last_error());
  }
  std::string der(size, '\0');
  if (!CryptStringToBinaryA(block.data(), length, CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(der.data()), &size, nullptr,
                            nullptr)) {
    return with_call("CryptStringToBinaryA", last_error());
  }
  // The second call writes the length it actually produced into `size`.
  der.resize(size);
  return der;
}

}  // namespace

Result<std::unique_ptr<SealingKey>> WinSealing::public_key(
    std::string_view pem) {
  auto der = public_key_der(pem);
  if (!der) return der.error();
  CERT_PUBLIC_KEY_INFO* info = nullptr;
  DWORD info_size = 0;
  // CRYPT_DECODE_ALLOC_FLAG makes crypt32 allocate `info`; the LocalFree below releases it before
  // any later return.
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO,
                           reinterpret_cast<const BYTE*>(der->data()),
                           static_cast<DWORD>(der->size()),
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &info,
                           &info_size)) {
    return with_call("CryptDecodeObjectEx", last_error());
  }
  // Only the RSA algorithm OID is accepted, so other key types are refused with kInvalid before
  // any import is tried.
  const bool rsa = info->Algorithm.pszObjId != nullptr &&
                   std::strcmp(info->Algorithm.pszObjId, szOID_RSA_RSA) == 0;
  BCRYPT_KEY_HANDLE key = nullptr;
  const bool imported = rsa && CryptImportPublicKeyInfoEx2(
                                   X509_ASN_ENCODING, info, 0, nullptr, &key);
  // The import's error is captured before LocalFree, which could otherwise replace the thread's
  // last error.
  Error import_error = imported ? Error{} : last_error();
  LocalFree(info);
  if (!rsa) return Error{ErrorKind::kInvalid, "not an RSA key"};
  if (!imported) {
    return with_call("CryptImportPublicKeyInfoEx2", import_error);
  }
  // The size from the key's public blob: every CNG exports that, while
  // the BCRYPT_KEY_LENGTH property of an RSA key is not offered everywhere.
  BCRYPT_RSAKEY_BLOB header{};
  ULONG size = 0;
  // When this size query fails, the blob stays empty, the second export is skipped, and the
  // failing status reaches the check below.
  NTSTATUS status = BCryptExportKey(key, nullptr, BCRYPT_RSAPUBLIC_BLOB,
                                    nullptr, 0, &size, 0);
  std::string blob(size, '\0');
  if (BCRYPT_SUCCESS(status)) {
    status =
        BCryptExportKey(key, nullptr, BCRYPT_RSAPUBLIC_BLOB,
                        reinterpret_cast<PUCHAR>(blob.data()), size, &size, 0);
  }
  // At least a full header is required before it is copied out.
  if (!BCRYPT_SUCCESS(status) || size < sizeof header) {
    BCryptDestroyKey(key);
    return Error{ErrorKind::kIo, status_text("BCryptExportKey", status)};
  }
  // memcpy rather than a cast, since the string's bytes have no alignment guaranteed for the
  // header struct.
  std::memcpy(&header, blob.data(), sizeof header);
  // The blob's header is followed by the exponent, big-endian, in
  // cbPublicExp bytes.
  if (header.cbPublicExp > size - sizeof header) {
    BCryptDestroyKey(key);
    return Error{ErrorKind::kIo, "BCryptExportKey gave a short public blob"};
  }
  // Leading zero bytes are then removed, so exponent bytes 00 01 00 01 become 01 00 01; an
  // all-zero exponent becomes empty.
  std::string exponent = blob.substr(sizeof header, header.cbPublicExp);
  const std::size_t first = exponent.find_first_not_of('\0');
  exponent.erase(0, first == std::string::npos ? exponent.size() : first);
  const unsigned bits = header.BitLength;
  // From here the WinSealingKey owns the handle; every earlier failure path destroys it itself.
  return std::unique_ptr<SealingKey>(
      new WinSealingKey(key, bits, std::move(exponent)));
}

}  // namespace quilmor::win32
