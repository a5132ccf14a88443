// One row of a machine list (kMachineColumns) as the texts people read,
// shared by the Equipos page and its CSV so both say the same.
#pragma once

#include <string>

#include "storage_db/db_row.h"

namespace quilmor::console {

class MachineRow {
 public:
  explicit MachineRow(const DbRow& row) : row_(row) {}

  std::string id() const;
  std::string hostname() const;
  std::string domain() const;
  std::string maker_model() const;
  std::string serial() const;
  std::string uuid() const;
  std::string system() const;       // name and build
  std::string last_report() const;  // "—" without a snapshot
  std::string silent_days() const;
  std::string windows11() const;  // "Listo", "Corregible: motivo", ...
  std::string bitlocker() const;  // "Protegido" / "Sin proteger" / "—"
  std::string lowest_free() const;
  std::string ip() const;
  std::string agent_version() const;

 private:
  std::string at(std::size_t column) const;
  const DbRow& row_;
};

// "Listo", "Corregible", "No compatible" for the stored states.
std::string windows11_state_label(std::string_view state);

}  // namespace quilmor::console
