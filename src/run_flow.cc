#include "run_flow.h"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "cache_send.h"
#include "cleanup/cleanup.h"
#include "cli_flags.h"
#include "collector/collect_report.h"
#include "collector/query/wmi.h"
#include "install_arguments.h"
#include "install_settings.h"
#include "privilege.h"
#include "report/cache_file.h"
#include "report/report_json.h"
#include "run_log.h"
#include "common/civil_time.h"
#include "common/text.h"
#include "report/own_folders.h"
#include "settings.h"
#include "storage_db/custody.h"
#include "storage_db/db_connect_rounds.h"
#include "storage_db/db_hosts.h"
#include "storage_db/db_pool.h"
#include "storage_db/db_settings.h"
#include "storage_db/persist_audit.h"
#include "summary.h"

namespace quilmor {
namespace {

const std::string kRule(65, '=');

void print_banner(Console& console) {
  console.out(kRule);
  console.out("     AGENTE DE AUDITORÍA DE INFRAESTRUCTURA Y HARDWARE    ");
  console.out(kRule);
}

void print_final_banner(Console& console) {
  console.out(kRule);
  console.out(
      "            AUDITORÍA DE HARDWARE COMPLETADA CON ÉXITO           ");
  console.out(kRule);
}

void record_cleanup(Platform& platform, const CleanReport& clean,
                    AuditReport& report) {
  report.hygiene.last_cleanup_bytes = clean.bytes_freed;
  report.hygiene.last_cleanup_files = clean.files_deleted;
  // A wall clock set back during the run must not date the fill before the
  // report's own time stamp.
  std::int64_t filled = platform.clock.now_utc().seconds;
  if (const auto stamped = parse_rfc3339(report.timestamp_utc)) {
    filled = std::max(filled, stamped->seconds);
  }
  report.hygiene.last_cleanup_date = format_date_time_utc(filled);
  report.clean_report = clean;
}

// The run's report kept nowhere: neither stored nor cached.
constexpr int kReportLostStatus = 3;

// The report as JSON, one console line per line of the document. The
// console shows control characters escaped; in a JSON text they can only
// stand inside strings, where DEL is given the JSON escape first so the
// document printed stays one that parses to the same values (C1 controls
// are shown as "\u0080".."\u009f", already a JSON escape).
void print_json(Console& console, const AuditReport& report) {
  for (const std::string& line : lines(to_json_pretty(report))) {
    console.out(replace_all(line, "\x7f", "\\u007f"));
  }
}

// The cache file, for the reason given (`cause`). Returns whether it was
// written.
bool cache_report(Platform& platform, const AuditReport& report,
                  OwnFolders& folders, const std::string& cause, RunEnd& end) {
  if (write_cache_file(platform, report, folders)) {
    end = {RunOutcome::kCached, "Informe guardado en la caché local: " + cause};
    return true;
  }
  end = {RunOutcome::kReportLost,
         "El informe de esta ejecución no se ha guardado: " + cause +
             "; la caché local tampoco lo ha aceptado."};
  return false;
}

// Central storage, or the cache file whenever it cannot be used. Returns
// whether the report was kept in either.
bool store_report(Platform& platform, const AuditReport& report,
                  OwnFolders& folders, RunLog& log, RunEnd& end) {
  Console& console = platform.console;
  const auto settings = read_db_settings(platform.env);
  if (!settings) {
    console.err("[!] Configuración incompleta: " + settings.error().message +
                ". Guardando en caché local...");
    return cache_report(
        platform, report, folders,
        "configuración incompleta (" + settings.error().message + ").", end);
  }
  const DbSettings& db = *settings;
  console.out("");
  console.out("[*] Conectando a MariaDB (" + db.host + ":" +
              std::to_string(db.port) + ")...");
  // Each failed login in the log; a round that is tried again in one line.
  const std::unique_ptr<DbPacing> pacing = real_db_pacing();
  DbConnectNotes notes;
  notes.attempt = [&](const std::string& line) { log.note(line); };
  notes.round = [&](const std::string& line) { console.out(line); };
  // The client opens DB_SSL_CA itself, following links and waiting on a
  // pipe: it gets the path only once the file has passed the agent's rules.
  const Status ca = check_ssl_ca(platform.fs, db);
  auto pool = ca ? open_db_pool_in_rounds(db, platform.sockets, *pacing, notes)
                 : Result<std::unique_ptr<DbPool>>(ca.error());
  if (!pool) {
    console.err("[!] No se pudo conectar a MariaDB: " + pool.error().message +
                ". Modo Offline activado.");
    return cache_report(
        platform, report, folders,
        "no se pudo conectar a MariaDB (" + pool.error().message + ").", end);
  }
  const std::string endpoint = endpoint_text(pool.value()->endpoint());
  // A host list whose first hosts did not log in: say which one did.
  if (pool.value()->endpoint_index() > 0) {
    console.out("[*] Conectado a " + endpoint +
                " (los anteriores de DB_HOST no respondieron).");
  }
  const Custody custody = prepare_custody(platform, db);
  // Earlier offline runs first, so the snapshots arrive in capture order
  // and each run's alerts compare against the run before it.
  (void)send_cached_reports(platform, *pool.value(), custody, folders);
  const Status stored = persist_audit(*pool.value(), report, custody, console);
  pool.value().reset();  // the pool closes before anything else is printed
  if (stored) {
    console.out(
        "[✓] Auditoría guardada y procesada exitosamente en la base de "
        "datos.");
    end = {RunOutcome::kStored,
           "Auditoría guardada en la base de datos (" + endpoint + ")."};
    return true;
  }
  console.err("[X] Error al insertar datos en MariaDB: " +
              stored.error().message);
  return cache_report(
      platform, report, folders,
      "error al insertar datos en MariaDB (" + stored.error().message + ").",
      end);
}

// The files the agent keeps in its folder, settled before anything of this
// run uses them further (the custody key is read when the report is
// stored): one that others could have written is moved aside unread.
void keep_own_files(Platform& platform, OwnFolders& folders) {
  const std::string root = quilmor_folder(platform.env);
  for (const char* name : {".env", "custody.pub.pem"}) {
    if (const auto kept = folders.keep_file(root, name); !kept) {
      platform.console.err("[!] " + kept.error().message + ".");
    }
  }
}

// The audit itself, from the banner to the final banner (or, when the
// report was kept nowhere, to the line that says so).
int run_audit(Platform& platform, OwnFolders& folders, RunLog& log,
              const CliFlags& flags, const std::vector<std::string>& arguments,
              RunEnd& end) {
  Console& console = platform.console;
  print_banner(console);
  if (!is_process_elevated(platform.elevation)) {
    print_not_elevated_warning(console);
    if (flags.no_elevate) {
      end = {RunOutcome::kNotElevated,
             "Sin privilegios de administrador (--no-elevate): el equipo no se "
             "ha auditado."};
      return exit_not_elevated(console);
    }
    const std::vector<std::string> passed_on(
        arguments.empty() ? arguments.begin() : arguments.begin() + 1,
        arguments.end());
    const int status = relaunch_elevated(platform, passed_on);
    if (status != 0) {
      end = {RunOutcome::kNotElevated,
             "Sin privilegios de administrador y sin elevación posible: el "
             "equipo no se ha auditado."};
    }
    return status;
  }
  console.out(
      "[✓] Privilegios de ejecución: Modo Administrador / SYSTEM verificado.");

  std::optional<CleanReport> clean;
  if (const auto mode =
          decide_run_mode(flags, platform.env.get("AUTO_CLEAN"))) {
    clean = run_cleanup(platform, *mode, flags.dry_run);
  }

  console.out(
      "[*] Escaneando componentes físicos, firmware y sistema operativo...");
  // Released when the run ends, on every path.
  std::optional<WmiHandle> wmi = open_wmi_connection(platform, "ROOT\\CIMV2");
  AuditReport report = collect_report(platform, wmi ? &*wmi : nullptr);
  if (clean) record_cleanup(platform, *clean, report);

  if (flags.json) {
    print_json(console, report);
    return 0;
  }
  print_summary(console, report);
  if (flags.dry_run) {
    console.out("");
    console.out("[!] Modo DRY-RUN activo: no se guardará en la base de datos.");
    return 0;
  }
  if (!store_report(platform, report, folders, log, end)) {
    // A scheduler sees the status and an operator the last line: a lost
    // report must look like neither a stored one nor a success.
    console.err(
        "[X] El informe de esta ejecución no se ha guardado: ni la base de "
        "datos ni la caché local lo han aceptado.");
    return kReportLostStatus;
  }
  print_final_banner(console);
  return 0;
}

}  // namespace

int run_agent(Platform& platform, const std::vector<std::string>& arguments,
              RunEnd* end) {
  RunEnd ignored;
  RunEnd& ended = end != nullptr ? *end : ignored;
  const CliFlags flags = parse_cli_flags(arguments);
  // Help and version read, clean, collect and store nothing.
  if (const auto answer = early_answer(flags)) {
    platform.console.out(*answer);
    return 0;
  }
  // An installer's run: it writes the settings and audits nothing.
  if (const auto install = find_install_arguments(arguments)) {
    const int status = install_settings(platform, arguments);
    if (status == kInstallSettingsRefused) {
      ended = {RunOutcome::kUsageError,
               "Argumentos no admitidos en " + std::string(install->flag) +
                   ": no se ha escrito ningún ajuste."};
    }
    return status;
  }
  const std::optional<std::string> env_warning =
      load_env_file(platform.env, platform.fs);
  RunLog log(platform);
  keep_own_files(log.platform(), log.folders());
  if (env_warning) log.err(*env_warning);
  for (const std::string& argument : unknown_switches(arguments)) {
    log.err(unknown_switch_warning(argument));
  }
  const int status =
      run_audit(log.platform(), log.folders(), log, flags, arguments, ended);
  // The reason may quote the server's words; no secret goes out with it.
  std::vector<std::string> secrets;
  for (const char* name : {"DB_PASSWORD", "DB_CUSTODY_KEY"}) {
    if (auto value = platform.env.get(name)) secrets.push_back(*value);
  }
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) {
              return a.size() > b.size();
            });
  ended.reason = escape_control_characters(mask_secrets(ended.reason, secrets));
  log.finish(status);
  return status;
}

}  // namespace quilmor
