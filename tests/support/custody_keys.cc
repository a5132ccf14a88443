/*
 * Makes RSA and EC keys and opens sealed bytes by running the openssl command through run_shell,
 * so the code under test takes no part in either. Key making goes through must, which throws on
 * any nonzero exit, while the opening helpers return an empty optional instead.
 * openssl_open_base64 decodes with the base64 command and passes the bytes to openssl_open.
 * sealed_custody reads a PEM file and parses it with the simulated machine's OpenSSL sealing.
 */
#include "support/custody_keys.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "platform/sim/openssl_sealing.h"
#include "support/shell_run.h"

namespace quilmor::testing {

namespace {

void must(const std::string& command) {
  // Appending 2>&1 sends openssl's error text to the same captured output; only the exit status
  // decides success.
  if (run_shell(command + " 2>&1").status != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

}  // namespace

KeyPair make_rsa_key_pair(const std::filesystem::path& folder,
                          const std::string& name, unsigned bits) {
  KeyPair pair{folder / (name + ".key"), folder / (name + ".pub.pem")};
  must("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" +
       std::to_string(bits) + " -out " + shell_quote(pair.private_pem));
  must("openssl pkey -in " + shell_quote(pair.private_pem) + " -pubout -out " +
       shell_quote(pair.public_pem));
  return pair;
}

std::filesystem::path make_ec_public_key(const std::filesystem::path& folder,
                                         const std::string& name) {
  const auto private_pem = folder / (name + ".key");
  const auto public_pem = folder / (name + ".pub.pem");
  must("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
       shell_quote(private_pem));
  must("openssl pkey -in " + shell_quote(private_pem) + " -pubout -out " +
       shell_quote(public_pem));
  return public_pem;
}

std::optional<std::string> openssl_open(
    const std::filesystem::path& private_pem, const std::string& sealed) {
  // The input file is named sealed.bin beside the private key, so two calls on keys in the same
  // folder share one file and must not overlap.
  const auto input = private_pem.parent_path() / "sealed.bin";
  // The stream is a temporary destroyed at the end of this statement, so the bytes are flushed and
  // closed before openssl reads the file.
  std::ofstream(input, std::ios::binary | std::ios::trunc) << sealed;
  const ShellRun run =
      run_shell("openssl pkeyutl -decrypt -inkey " + shell_quote(private_pem) +
                " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256"
                " -pkeyopt rsa_mgf1_md:sha256 -in " +
                shell_quote(input) + " 2>/dev/null");
  // The input is removed whether decryption succeeded or not.
  std::filesystem::remove(input);
  if (run.status != 0) return std::nullopt;
  return run.out;
}

std::optional<std::string> openssl_open_base64(
    const std::filesystem::path& private_pem, const std::string& text) {
  const ShellRun bytes =
      run_shell("printf '%s' " + shell_quote(text) + " | base64 -d");
  if (bytes.status != 0) return std::nullopt;
  return openssl_open(private_pem, bytes.out);
}

Custody sealed_custody(const std::filesystem::path& public_pem) {
  Custody custody;
  custody.sealed = true;
  std::ifstream in(public_pem, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  sim::OpensslSealing sealing;
  // A file that does not parse as a usable key leaves public_key unset, while the custody still
  // reads as sealed.
  if (auto key = sealing.public_key(text.str())) {
    custody.public_key = std::move(key).value();
  }
  return custody;
}

}  // namespace quilmor::testing
