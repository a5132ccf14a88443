/*
 * Prints a Spanish text summary of one audit report to the console's standard output: one line per
 * section, plus indented lines for each memory module, physical drive and logical volume. It only
 * reads the report and nothing can fail. The BitLocker key, Office and suspicious-software lines
 * appear only when their conditions hold. The helpers in the anonymous namespace build each line
 * as a single string.
 */
#include "summary.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/number_format.h"

namespace quilmor {
namespace {

// Adds up the part sizes first and reserves once, so each line needs one allocation. The parts are
// views: temporaries from count or gb stay alive because each console.out call is one full
// expression.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  std::string line;
  line.reserve(size);
  for (const std::string_view part : parts) line.append(part);
  return line;
}

std::string count(std::uint64_t n) { return std::to_string(n); }

// Totals are printed with two decimals; per-module, per-drive and per-volume sizes with one.
std::string gb(std::uint64_t bytes, int decimals) {
  return format_fixed(bytes_to_gb(bytes), decimals);
}

std::string_view word(bool value, std::string_view yes, std::string_view no) {
  return value ? yes : no;
}

// The system identity value when WMI gave one (an empty text included),
// else the board's.
std::string_view system_or_board(const std::optional<std::string>& system,
                                 const std::string& board) {
  return system ? std::string_view(*system) : std::string_view(board);
}

}  // namespace

void print_summary(Console& console, const AuditReport& report) {
  const SystemInfo& sys = report.system;
  const MotherboardInfo& board = report.motherboard;
  const SecurityInfo& sec = report.security;
  const CpuInfo& cpu = report.cpu;
  const MemoryInfo& mem = report.memory;

  console.out("[+] Resumen de Hardware Detectado:");
  console.out(
      concat({"  - Equipo:       ", sys.hostname, " (", sys.uuid, ")"}));
  // Manufacturer, model and serial each fall back to the board separately, so one line can mix
  // system and board values.
  console.out(
      concat({"  - Modelo:       ",
              system_or_board(sys.manufacturer, board.manufacturer), " ",
              system_or_board(sys.model, board.product), " [N/S: ",
              system_or_board(sys.serial_number, board.serial_number), "]"}));
  console.out(concat({"  - SO:           ", report.os.name, " (Build ",
                      report.os.build, ".", count(report.os.ubr), ")"}));
  console.out(concat({"  - Placa Base:   ", board.manufacturer, " ",
                      board.product, " (BIOS ", board.bios_version, ")"}));
  // The encryption percentage is printed with no decimals, and the method text is shown even when
  // BitLocker is off.
  console.out(concat({"  - Seguridad:    Secure Boot: ",
                      word(board.secure_boot_enabled, "Activo", "Inactivo"),
                      ", TPM ", board.tpm.spec_version, ": ",
                      word(board.tpm.enabled, "Habilitado", "Deshabilitado"),
                      ", BitLocker C: ",
                      word(sec.bitlocker_enabled, "Activado", "Desactivado"),
                      " (", format_fixed(sec.bitlocker_encryption_pct, 0),
                      "%, ", sec.bitlocker_method, ")"}));
  if (sec.bitlocker_enabled) {
    // Only emptiness is tested, so a key of spaces counts as custodied here, though
    // resolve_sealed_key treats it as blank. The line reflects what the scan read, not what gets
    // stored.
    if (!sec.bitlocker_recovery_key.empty()) {
      console.out(concat({"  - Clave BitLocker: Custodiada [ID: ",
                          sec.bitlocker_recovery_key_id, "]"}));
    } else {
      console.out(
          "  - Clave BitLocker: [!] Pendiente (Se preservará clave previa de "
          "BD si existía)");
    }
  }
  console.out(
      concat({"  - Procesador:   ", cpu.name, " (", count(cpu.cores_physical),
              " Cores, ", count(cpu.threads_logical), " Threads, ",
              count(cpu.base_clock_mhz), " MHz)"}));

  // The module count is the length of the list, not slots_used.
  console.out(
      concat({"  - Memoria RAM:  ", gb(mem.total_capacity_bytes, 2),
              " GB Total (", format_fixed(mem.usage_percentage, 1),
              "% en uso) en ", count(mem.modules.size()), " módulo(s)"}));
  for (const MemoryModule& module : mem.modules) {
    console.out(concat({"    * [", module.bank_label,
                        "]: ", gb(module.capacity_bytes, 1), " GB ",
                        module.memory_type, " @ ", count(module.speed_mts),
                        " MT/s (Serie: ", module.serial_number,
                        ", Fab: ", module.manufacturer, ")"}));
  }

  const StorageInfo& storage = report.storage;
  console.out(
      concat({"  - Almacenamiento: ", count(storage.physical_drives.size()),
              " disco(s) físico(s)"}));
  // drive.index is printed as reported, not as the position in the list.
  for (const PhysicalDrive& drive : storage.physical_drives) {
    console.out(concat({"    * Disco ", count(drive.index), ": ", drive.model,
                        " (", gb(drive.size_bytes, 1), " GB, Bus: ",
                        drive.bus_type, ", Salud: ", drive.smart_health, ")"}));
  }
  // Volumes follow the disks directly, without a heading of their own.
  for (const LogicalVolume& volume : storage.logical_volumes) {
    // The letter comes with its colon ("C:"); one without gets it here.
    const bool has_colon =
        !volume.letter.empty() && volume.letter.back() == ':';
    // Letter "D" gives "Unidad D: 12.0 GB…" and "C:" gives "Unidad C: …"; an empty letter gives
    // "Unidad : ".
    console.out(concat({"    * Unidad ", volume.letter, has_colon ? " " : ": ",
                        gb(volume.free_bytes, 1), " GB libres de ",
                        gb(volume.total_bytes, 1), " GB (",
                        format_fixed(volume.free_percentage, 1), "% libre, ",
                        volume.filesystem, ")"}));
  }

  console.out(
      concat({"  - Software:     ", count(report.installed_software.size()),
              " aplicaciones instaladas"}));

  const OfficeLicense& office = report.office_license;
  // Without an edition the generic name is shown; nothing is printed when Office is not installed.
  if (office.installed) {
    console.out(concat({"  - Office:       ",
                        office.edition ? std::string_view(*office.edition)
                                       : std::string_view("Microsoft Office"),
                        " [Estado: ", office.license_state,
                        ", Tipo: ", office.license_type, "]"}));
  }

  // Counted over all installed software; the line appears only when at least one entry is flagged.
  std::uint64_t suspicious = 0;
  for (const InstalledSoftware& software : report.installed_software) {
    if (software.is_suspicious) ++suspicious;
  }
  if (suspicious > 0) {
    console.out(
        concat({"  - Seguridad SW: [!] ", count(suspicious),
                " programa(s) clasificado(s) como riesgo / sospechoso"}));
  }
}

}  // namespace quilmor
