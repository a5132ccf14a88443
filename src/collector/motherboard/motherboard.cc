#include "collector/motherboard/motherboard.h"

namespace quilmor {

// PLACEHOLDER: the defaults of a machine whose board, firmware and TPM
// cannot be read; the motherboard collector replaces it.
MotherboardInfo collect_motherboard(Platform&, WmiHandle*) {
  MotherboardInfo board;
  board.manufacturer = board.product = board.serial_number = "Unknown";
  board.bios_version = board.bios_date = "Unknown";
  board.boot_mode = "LEGACY_BIOS";
  board.tpm.spec_version = "None";
  return board;
}

}  // namespace quilmor
