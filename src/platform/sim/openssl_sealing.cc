/*
 * Wraps a PEM public key in an OpenSSL EVP_PKEY and seals secrets to it with RSA-OAEP.
 * OpensslSealing::public_key finds the first "PUBLIC KEY" block, parses it, checks that it is RSA
 * and hands ownership to an OpensslKey, which then reports its size and exponent and does the
 * sealing. The unique_ptr deleters free each library object on every return path, and the failure
 * paths that call into the library empty OpenSSL's error queue so a later report starts clean.
 */
#include "platform/sim/openssl_sealing.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>

namespace quilmor::sim {
namespace {

// Deleters that let std::unique_ptr release each OpenSSL object with its matching free function.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// The library's newest queued error, and the queue emptied, so that a
// failure never leaks into the next call's report.
Error openssl_error(ErrorKind kind, std::string_view what) {
  // ERR_peek_last_error reads the newest entry without removing it; the clear below then drops it
  // along with any older entries.
  const unsigned long code = ERR_peek_last_error();
  std::string message(what);
  if (code != 0) {
    // ERR_error_string_n truncates to the buffer and terminates it, so 256 bytes bound the
    // library's part of the message.
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += ": ";
    message += text;
  }
  ERR_clear_error();
  return Error{kind, message};
}

class OpensslKey : public SealingKey {
 public:
  explicit OpensslKey(Pkey key) : key_(std::move(key)) {}

  unsigned bits() const override {
    // The modulus size, e.g. 2048 for a 2048-bit RSA key.
    return static_cast<unsigned>(EVP_PKEY_get_bits(key_.get()));
  }

  std::string public_exponent() const override {
    BIGNUM* exponent = nullptr;
    if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_E, &exponent) !=
        1) {
      ERR_clear_error();
      return {};  // no exponent to read: refused as a zero one would be
    }
    // A big-endian magnitude with no leading zero bytes: the usual exponent 65537 becomes the
    // three bytes 01 00 01.
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(exponent)), '\0');
    BN_bn2bin(exponent, reinterpret_cast<unsigned char*>(bytes.data()));
    // get_bn_param allocates the BIGNUM for the caller, so it is freed here once copied.
    BN_free(exponent);
    return bytes;
  }

  Result<std::string> seal(std::string_view secret) const override {
    // A fresh context per call; OAEP uses SHA-256 for both the label hash and MGF1, so the opener
    // must name the same digests.
    PkeyCtx ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0) {
      // Set-up failures count as I/O errors, while a refusal of the secret itself below is
      // reported as invalid input.
      return openssl_error(ErrorKind::kIo, "RSA-OAEP set-up failed");
    }
    const auto* in = reinterpret_cast<const unsigned char*>(secret.data());
    std::size_t size = 0;
    // With a null output the call only reports the output size, the modulus length in bytes (256
    // for a 2048-bit key); a secret longer than OAEP allows, e.g. over 190 bytes under a 2048-bit
    // key with SHA-256, fails here.
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &size, in, secret.size()) <= 0) {
      return openssl_error(ErrorKind::kInvalid, "RSA-OAEP sealing failed");
    }
    std::string sealed(size, '\0');
    if (EVP_PKEY_encrypt(ctx.get(),
                         reinterpret_cast<unsigned char*>(sealed.data()), &size,
                         in, secret.size()) <= 0) {
      return openssl_error(ErrorKind::kInvalid, "RSA-OAEP sealing failed");
    }
    // The second call writes the real length back into `size`; the resize drops any slack.
    sealed.resize(size);
    return sealed;
  }

 private:
  Pkey key_;
};

}  // namespace

Result<std::unique_ptr<SealingKey>> OpensslSealing::public_key(
    std::string_view pem) {
  // From the first "PUBLIC KEY" block on: the library would also take the
  // PKCS #1 "RSA PUBLIC KEY" form, which the Windows backend does not.
  const std::size_t begin = pem.find("-----BEGIN PUBLIC KEY-----");
  if (begin == std::string_view::npos) {
    return Error{ErrorKind::kInvalid, "no PEM public key"};
  }
  // Text before the marker is skipped, so the file may carry other lines or blocks ahead of the
  // key.
  const std::string_view block = pem.substr(begin);
  // BIO_new_mem_buf takes an int length, so a larger block could not be passed.
  if (block.size() > INT_MAX) {
    return Error{ErrorKind::kInvalid, "public key file too large"};
  }
  // A read-only memory BIO over the view; it does not copy the text, so `pem` must outlive the
  // BIO.
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
  if (!bio) return openssl_error(ErrorKind::kIo, "out of memory");
  Pkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    return openssl_error(ErrorKind::kInvalid, "no PEM public key");
  }
  // A successful read may still leave entries queued; they are dropped so they do not show up in a
  // later error.
  ERR_clear_error();
  // Only plain RSA keys pass; RSA-PSS keys carry their own base id and are refused.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return Error{ErrorKind::kInvalid, "not an RSA key"};
  }
  // Ownership of the EVP_PKEY moves into the returned key, which frees it on destruction.
  return std::unique_ptr<SealingKey>(new OpensslKey(std::move(key)));
}

}  // namespace quilmor::sim
