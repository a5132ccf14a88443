/*
 * Reads the command line into flags, lists switch-like arguments that match none of them, and
 * turns the flags plus AUTO_CLEAN into either a help or version answer or a cleanup run mode.
 * parse_cli_flags and unknown_switches each scan the same argument vector on their own.
 * kKnownArguments holds every exact spelling accepted, including the two --install-settings forms
 * that set no CliFlags field. A help or version run prints its answer instead of running, so
 * decide_run_mode only matters when early_answer returns nothing.
 */
#include "cli_flags.h"

#include <array>
#include <string_view>

#include "collector/collect_report.h"
#include "common/text.h"

namespace quilmor {
namespace {

// Adding a flag means listing its exact spelling here and raising the count; a spelling left out
// is reported by unknown_switches even when parse_cli_flags acts on it.
constexpr std::array<std::string_view, 11> kKnownArguments = {
    "--json",
    "--dry-run",
    "--clean",
    "--no-clean",
    "--no-elevate",
    "--help",
    "-h",
    "/?",
    "--version",
    "--install-settings",
    "--install-settings-hex"};

// The comparison is exact and case-sensitive, so "--JSON" or "--Dry-Run" counts as unknown.
bool is_known(const std::string& argument) {
  for (const std::string_view known : kKnownArguments) {
    if (argument == known) return true;
  }
  return false;
}

}  // namespace

CliFlags parse_cli_flags(const std::vector<std::string>& arguments) {
  CliFlags flags;
  // Each matching argument sets its own field and repeats are harmless; conflicting pairs such as
  // --clean with --no-clean are both recorded and settled later in decide_run_mode.
  for (const std::string& argument : arguments) {
    if (argument == "--json") flags.json = true;
    if (argument == "--dry-run") flags.dry_run = true;
    if (argument == "--clean") flags.clean = true;
    if (argument == "--no-clean") flags.no_clean = true;
    if (argument == "--no-elevate") flags.no_elevate = true;
    if (argument == "--help" || argument == "-h" || argument == "/?") {
      flags.help = true;
    }
    if (argument == "--version") flags.version = true;
  }
  return flags;
}

std::vector<std::string> unknown_switches(
    const std::vector<std::string>& arguments) {
  std::vector<std::string> unknown;
  // The program path is skipped: on Linux it starts with "/" itself.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Empty arguments are skipped before front() is read. A plain word such as "DB_HOST=x" starts
    // with neither "-" nor "/" and is never reported.
    if (argument.empty() || is_known(argument)) continue;
    if (argument.front() == '-' || argument.front() == '/') {
      unknown.push_back(argument);
    }
  }
  return unknown;
}

std::string unknown_switch_warning(const std::string& argument) {
  return "[!] Argumento no reconocido, se ignora: " + argument +
         " (las opciones distinguen mayúsculas; vea --help)";
}

// Eighty columns at most, so it reads in a default console window.
constexpr std::string_view kUsage =
    R"(Uso: quilmor-agent [opciones]

Audita este equipo (hardware, sistema, seguridad y software), limpia archivos
basura si procede y guarda el informe en la base de datos central, o en la
caché local cuando la base de datos no está disponible.

Opciones (exactas, con mayúsculas y minúsculas; otros argumentos se ignoran):
  --json          imprime el informe en JSON y termina (sin base ni caché)
  --dry-run       la limpieza solo cuenta; no guarda en la base ni en la caché
  --clean         limpia siempre archivos basura (modo MANUAL_CLI)
  --no-clean      no limpia nunca; prevalece sobre --clean y AUTO_CLEAN
  --no-elevate    sin privilegios de administrador, termina sin pedir elevación
  --help, -h, /?  muestra esta ayuda y termina
  --version       muestra la versión y termina
  --install-settings NOMBRE=valor...
                  escribe esos ajustes en %ProgramData%\Quilmor\.env y termina
                  (un valor vacío deja la línea igual; un nombre, una vez)
  --install-settings-hex NOMBRE=hex...
                  lo mismo con cada valor en hexadecimal (sus bytes UTF-8);
                  (lo usa el paquete MSI: ni comillas ni barras lo alteran)

Configuración (variables de entorno, o un archivo .env en la carpeta actual,
en su carpeta superior o en %ProgramData%\Quilmor):
  DB_HOST, DB_PORT (44212), DB_USER (root), DB_NAME (infraestructura),
  DB_PASSWORD y DB_CUSTODY_KEY (obligatorias), DB_SSL_CA (opcional),
  AUTO_CLEAN (true: 1 o true limpian en las ejecuciones desatendidas)

Archivos:
  %ProgramData%\Quilmor\.env                  configuración
  %ProgramData%\Quilmor\logs\agent.log        registro de cada ejecución
  %ProgramData%\Quilmor\cache\audit_<n>.json  informes que no llegaron a la base

Estado de salida:
  0  fin normal, también cuando el informe quedó en la caché local
  1  sin privilegios de administrador y sin elevación posible
  2  --install-settings con un ajuste no admitido (no escribe nada)
  4  --install-settings no pudo escribir la carpeta o un archivo)";

std::string usage_text() { return std::string(kUsage); }

// kAgentVersion comes from collect_report.h, so this line and the report's agent_version carry the
// same text.
std::string version_text() {
  return std::string("quilmor-agent ") + kAgentVersion;
}

std::optional<std::string> early_answer(const CliFlags& flags) {
  if (flags.help) return usage_text();
  if (flags.version) return version_text();
  return std::nullopt;
}

std::optional<std::string> decide_run_mode(
    const CliFlags& flags, const std::optional<std::string>& auto_clean) {
  // The order of tests sets precedence: --no-clean over --clean, and --clean over AUTO_CLEAN. With
  // both clean and no_clean set, the result is no run mode.
  if (flags.no_clean) return std::nullopt;
  if (flags.clean) return kRunModeManual;
  // A missing setting becomes "true". Only "1" or "true" after lower-casing select the automatic
  // mode, so "TRUE" qualifies, while "yes" or " true" with a leading space leaves the cleanup off.
  const std::string lowered = to_lower(auto_clean.value_or("true"));
  if (lowered == "1" || lowered == "true") return kRunModeAutomatic;
  return std::nullopt;
}

}  // namespace quilmor
