#include "privilege.h"

#include "common/command_line.h"

namespace quilmor {
namespace {

// ShellExecuteW reports success with a value above 32.
constexpr std::int64_t kShellExecuteSuccessAbove = 32;

}  // namespace

bool is_process_elevated(Elevation& elevation) {
  const auto elevated = elevation.token_elevation();
  return elevated.has_value() && *elevated != 0;
}

void print_not_elevated_warning(Console& console) {
  console.out("[!] AVISO: Se requieren permisos de ADMINISTRADOR para auditar");
  console.out(
      "    la seguridad del hardware y capturar la clave de rescate "
      "BitLocker.");
}

std::string build_relaunch_parameters(const std::vector<std::string>& args) {
  // Standard quoting: an argument with a space is wrapped in quotes as is;
  // one that also holds a quote or ends in a backslash is escaped so the
  // copy receives it unchanged.
  return join_windows_arguments(args);
}

int relaunch_elevated(Platform& platform,
                      const std::vector<std::string>& args) {
  platform.console.out(
      "[*] Solicitando elevación de privilegios vía Windows UAC...");
  const auto executable = platform.elevation.executable_path();
  if (executable) {
    const std::int64_t result = platform.elevation.shell_execute_runas(
        *executable, build_relaunch_parameters(args));
    if (result > kShellExecuteSuccessAbove) {
      platform.console.out("[✓] Proceso elevado iniciado con éxito.");
      return 0;
    }
  }
  platform.console.err(
      "[!] Elevación UAC cancelada o rechazada por el usuario.");
  return exit_not_elevated(platform.console);
}

int exit_not_elevated(Console& console) {
  console.err("");
  console.err(
      "[X] ERROR FATAL: El agente DEBE ejecutarse con privilegios de "
      "Administrador.");
  console.err(
      "    Ejecute PowerShell o Terminal como Administrador para continuar.");
  return 1;
}

}  // namespace quilmor
