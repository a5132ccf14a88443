#include "collector/motherboard/motherboard.h"

#include <string>
#include <string_view>

#include "collector/query/registry.h"
#include "collector/query/rows.h"
#include "common/text.h"

namespace quilmor {
namespace {

constexpr std::string_view kUnknown = "Unknown";
constexpr std::string_view kSecureBootStateKey =
    "SYSTEM\\CurrentControlSet\\Control\\SecureBoot\\State";
constexpr std::string_view kTpmServiceKey =
    "SYSTEM\\CurrentControlSet\\Services\\TPM\\WMI";

// The board texts are kept as the firmware writes them ("Default string"
// included): a placeholder here still tells which board it is.
void replace_with_text(std::string& field, const WmiRow& row,
                       std::string_view name) {
  if (auto text = trimmed_text(row, name)) field = std::move(*text);
}

// WMI writes ReleaseDate as a CIM date-time; a text too short to hold a
// date is some firmware's own form and is kept, trimmed.
std::string bios_date_of(std::string_view release_date) {
  if (release_date.size() < 8) return std::string(trim(release_date));
  return cim_date_to_ymd(release_date);
}

void fill_board_and_firmware(WmiHandle& wmi, MotherboardInfo& board) {
  if (const auto row = first_row(
          wmi,
          "SELECT Manufacturer, Product, SerialNumber FROM Win32_BaseBoard")) {
    replace_with_text(board.manufacturer, *row, "Manufacturer");
    replace_with_text(board.product, *row, "Product");
    replace_with_text(board.serial_number, *row, "SerialNumber");
  }
  if (const auto row = first_row(
          wmi, "SELECT SMBIOSBIOSVersion, ReleaseDate FROM Win32_BIOS")) {
    replace_with_text(board.bios_version, *row, "SMBIOSBIOSVersion");
    if (const auto date = wmi_text(*row, "ReleaseDate")) {
      board.bios_date = bios_date_of(*date);
    }
  }
}

// The Secure Boot state key exists only on machines started by UEFI
// firmware, whatever it holds.
void fill_boot_mode(Platform& platform, MotherboardInfo& board) {
  auto key = open_reg_key(platform.registry, RegistryRoot::kLocalMachine,
                          kSecureBootStateKey, RegistryView::kNative);
  if (!key) {
    board.boot_mode = "LEGACY_BIOS";
    board.secure_boot_enabled = false;
    return;
  }
  board.boot_mode = "UEFI";
  board.secure_boot_enabled =
      read_reg_dword(key.value(), "UEFISecureBootEnabled") == 1u;
}

// The TPM service key is the first witness and, when it exists, the only
// one: WMI is then not asked.
TpmInfo tpm_of(Platform& platform, WmiHandle* wmi) {
  TpmInfo tpm;
  tpm.spec_version = "None";
  if (auto key = open_reg_key(platform.registry, RegistryRoot::kLocalMachine,
                              kTpmServiceKey, RegistryView::kNative)) {
    tpm.present = true;
    tpm.enabled = true;
    tpm.spec_version =
        read_reg_string(key.value(), "SpecVersion").value_or("2.0");
    return tpm;
  }
  if (wmi == nullptr) return tpm;
  const auto row = first_row(*wmi,
                             "SELECT SpecVersion, IsActivated_InitialValue, "
                             "IsEnabled_InitialValue FROM Win32_Tpm");
  if (!row) return tpm;
  tpm.present = true;
  if (auto version = wmi_text(*row, "SpecVersion")) {
    tpm.spec_version = std::move(*version);
  }
  // A TPM that answers without saying otherwise is taken as enabled.
  tpm.enabled = wmi_bool(*row, "IsEnabled_InitialValue").value_or(true);
  return tpm;
}

}  // namespace

MotherboardInfo collect_motherboard(Platform& platform, WmiHandle* wmi) {
  MotherboardInfo board;
  board.manufacturer = board.product = board.serial_number = kUnknown;
  board.bios_version = board.bios_date = kUnknown;
  if (wmi != nullptr) fill_board_and_firmware(*wmi, board);
  fill_boot_mode(platform, board);
  board.tpm = tpm_of(platform, wmi);
  return board;
}

}  // namespace quilmor
