/*
 * Formats one row read with kMachineColumns into the strings the machine lists show. Each accessor
 * reads its field by position through the Column enum, and a NULL field shows as an em dash.
 */
#include "console/machine_labels.h"

#include <charconv>

#include "common/number_format.h"

namespace quilmor::console {
namespace {

// Positions follow kMachineColumns exactly; a column added there must be added at the same place
// here.
enum Column {
  kId,
  kHostname,
  kDomain,
  kMaker,
  kModel,
  kSerial,
  kUuid,
  kSystem,
  kBuild,
  kTime,
  kSilentDays,
  kWindows11,
  kBlocker,
  kBitlocker,
  kLowestFree,
  kIp,
  kAgentVersion,
};

}  // namespace

std::string windows11_state_label(std::string_view state) {
  if (state == "LISTO") return "Listo";
  if (state == "CORREGIBLE") return "Corregible";
  if (state == "NO_COMPATIBLE") return "No compatible";
  // Any other value, including the dash at() gives for NULL, shows as a dash.
  return "—";
}

std::string MachineRow::at(std::size_t column) const {
  // A present field is returned as is, even when empty.
  const DbField& field = row_.at(column);
  return field ? *field : std::string("—");
}

std::string MachineRow::id() const { return at(kId); }
std::string MachineRow::hostname() const { return at(kHostname); }
std::string MachineRow::domain() const { return at(kDomain); }
std::string MachineRow::maker_model() const {
  // A NULL maker or model shows a dash in its place.
  return at(kMaker) + " " + at(kModel);
}
std::string MachineRow::serial() const { return at(kSerial); }
std::string MachineRow::uuid() const { return at(kUuid); }
std::string MachineRow::system() const {
  // A NULL system name gives a single dash; a NULL build still gives "Name (—)".
  if (!row_.at(kSystem)) return "—";
  return at(kSystem) + " (" + at(kBuild) + ")";
}
std::string MachineRow::last_report() const { return at(kTime); }
std::string MachineRow::silent_days() const { return at(kSilentDays); }
std::string MachineRow::windows11() const {
  std::string label = windows11_state_label(at(kWindows11));
  // The blocker text is appended only when present, e.g. "Corregible: " followed by it.
  if (row_.at(kBlocker)) label += ": " + *row_.at(kBlocker);
  return label;
}
std::string MachineRow::bitlocker() const {
  if (!row_.at(kBitlocker)) return "—";
  // Any non-NULL value other than "1" reads as unprotected.
  return *row_.at(kBitlocker) == "1" ? "Protegido" : "Sin proteger";
}
std::string MachineRow::lowest_free() const {
  const DbField& field = row_.at(kLowestFree);
  if (!field) return "—";
  double value = 0;
  auto [ptr, ec] =
      std::from_chars(field->data(), field->data() + field->size(), value);
  // Text that does not start with a number is shown unchanged; a parsed value such as "12.5"
  // becomes "12.5 %".
  if (ec != std::errc()) return *field;
  return format_fixed(value, 1) + " %";
}
std::string MachineRow::ip() const { return at(kIp); }
std::string MachineRow::agent_version() const { return at(kAgentVersion); }

}  // namespace quilmor::console
