/*
 * A Sealing that refuses every public-key request with kInvalid; no_sealing() hands each caller
 * the same static instance.
 */
#include "platform/sealing_port.h"

namespace quilmor {
namespace {

class NoSealing : public Sealing {
 public:
  Result<std::unique_ptr<SealingKey>> public_key(std::string_view) override {
    return Error{ErrorKind::kInvalid, "this platform cannot seal"};
  }
};

}  // namespace

Sealing& no_sealing() {
  static NoSealing sealing;
  return sealing;
}

}  // namespace quilmor
