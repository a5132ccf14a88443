// The agent's fixed console lines, as the end-to-end tests expect them on
// the two streams (each with its line feed).
#pragma once

#include <string>

namespace quilmor::testing::console_text {

// The rule of 65 equals signs that frames both banners above and below.
inline const std::string kRule(65, '=');
// Rule, title and rule, each ending in a line feed. The title's leading and trailing spaces are
// part of the exact comparison.
inline const std::string kBanner =
    kRule + "\n     AGENTE DE AUDITORÍA DE INFRAESTRUCTURA Y HARDWARE    \n" +
    kRule + "\n";
inline const std::string kFinalBanner =
    kRule +
    "\n            AUDITORÍA DE HARDWARE COMPLETADA CON ÉXITO           \n" +
    kRule + "\n";
inline const std::string kElevated =
    "[✓] Privilegios de ejecución: Modo Administrador / SYSTEM verificado.\n";
// Two consecutive lines: the cleanup start and its result when nothing was found.
inline const std::string kCleanup =
    "[*] Iniciando proceso de higiene y depuración de archivos basura (.tmp, "
    ".chk, .log)...\n"
    "[✓] Higiene al día: No se encontraron archivos temporales huérfanos.\n";
inline const std::string kScan =
    "[*] Escaneando componentes físicos, firmware y sistema operativo...\n";
// Two lines, the second indented by four spaces as a continuation.
inline const std::string kWarning =
    "[!] AVISO: Se requieren permisos de ADMINISTRADOR para auditar\n"
    "    la seguridad del hardware y capturar la clave de rescate BitLocker.\n";
// Starts with a line feed, so an empty line precedes the error in the expected stream.
inline const std::string kFatal =
    "\n[X] ERROR FATAL: El agente DEBE ejecutarse con privilegios de "
    "Administrador.\n"
    "    Ejecute PowerShell o Terminal como Administrador para continuar.\n";
inline const std::string kRequest =
    "[*] Solicitando elevación de privilegios vía Windows UAC...\n";
inline const std::string kRefused =
    "[!] Elevación UAC cancelada o rechazada por el usuario.\n";
// Also starts with a line feed, leaving an empty line before the notice.
inline const std::string kDryRun =
    "\n[!] Modo DRY-RUN activo: no se guardará en la base de datos.\n";
inline const std::string kStored =
    "[✓] Auditoría guardada y procesada exitosamente en la base de datos.\n";

}  // namespace quilmor::testing::console_text
