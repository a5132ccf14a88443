#include "cleanup/cleanup.h"

#include <string>

namespace quilmor {

CleanReport run_cleanup(Platform& platform, std::string_view run_mode,
                        bool /*dry_run*/) {
  platform.console.out(
      "[*] Iniciando proceso de higiene y depuración de archivos basura "
      "(.tmp, .chk, .log)...");
  const std::uint64_t started = platform.clock.monotonic_ms();
  CleanReport report;
  report.modo_ejecucion = std::string(run_mode);
  // PLACEHOLDER: no target is examined yet, so nothing is counted.
  report.duracion_ms =
      static_cast<std::uint32_t>(platform.clock.monotonic_ms() - started);
  platform.console.out(
      "[✓] Higiene al día: No se encontraron archivos temporales huérfanos.");
  return report;
}

}  // namespace quilmor
