#include "storage_db/persist_audit.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/report_json.h"
#include "storage_db/alert_rules.h"
#include "storage_db/column_limits.h"
#include "storage_db/column_values.h"
#include "storage_db/detail_rows.h"
#include "storage_db/key_custody.h"

namespace quilmor {
namespace {

constexpr std::string_view kFindMachine =
    "SELECT id FROM equipos WHERE uuid = :uuid";

constexpr std::string_view kUpdateMachine =
    "UPDATE equipos SET \n"
    "                        hostname = :hostname,\n"
    "                        dominio_workgroup = :dominio_workgroup,\n"
    "                        marca = :marca,\n"
    "                        modelo = :modelo,\n"
    "                        numero_serie = :numero_serie,\n"
    "                        fecha_ultimo_reporte = NOW()\n"
    "                       WHERE id = :id";

constexpr std::string_view kInsertMachine =
    "INSERT INTO equipos (uuid, hostname, dominio_workgroup, marca, modelo, "
    "numero_serie, estado)\n"
    "                       VALUES (:uuid, :hostname, :dominio_workgroup, "
    ":marca, "
    ":modelo, :numero_serie, 'ACTIVO')";

constexpr std::string_view kInsertSnapshot =
    "INSERT INTO auditorias_snapshot \n"
    "                (equipo_id, timestamp_utc, uptime_segundos, ip_reporte, "
    "version_agente, raw_payload)\n"
    "               VALUES (:equipo_id, :timestamp_utc, :uptime_segundos, "
    ":ip_reporte, :version_agente, :raw_payload)";

// Locks the machine row until the transaction ends. By its primary key:
// a locking read by uuid of a machine not yet stored would lock the gap
// in the uuid index, and two new machines in one gap would deadlock on
// their inserts.
constexpr std::string_view kLockMachine =
    "SELECT id FROM equipos WHERE id = :id FOR UPDATE";

// By digest: the agent's account may not read the payloads themselves.
// A locking read, so that it sees what a sender that held the machine row
// committed meanwhile: a plain read would look at the transaction's view,
// taken by its first read, before the wait for that lock.
constexpr std::string_view kFindSameSnapshot =
    "SELECT id FROM auditorias_snapshot\n"
    " WHERE equipo_id = :equipo_id AND timestamp_utc = :timestamp_utc\n"
    "   AND raw_payload_sha256 = UNHEX(SHA2(:raw_payload, 256))\n"
    " LIMIT 1 LOCK IN SHARE MODE";

// The machine's key as equipos.uuid holds it, for the look-ups and the
// insert alike.
DbValue machine_key(const AuditReport& report) {
  return db_column_text(report.system.uuid, kUuidColumn);
}

// A null system value falls back to the board's; an empty one is kept.
DbParams identity(const AuditReport& report) {
  const SystemInfo& sys = report.system;
  const MotherboardInfo& board = report.motherboard;
  return {
      {"hostname", db_column_text(sys.hostname)},
      {"dominio_workgroup", db_column_text(sys.domain_workgroup)},
      {"marca", db_column_text(sys.manufacturer.value_or(board.manufacturer))},
      {"modelo", db_column_text(sys.model.value_or(board.product))},
      {"numero_serie",
       db_column_text(sys.serial_number.value_or(board.serial_number))},
  };
}

Result<std::int32_t> upsert_machine(DbConnection& db,
                                    const AuditReport& report) {
  auto found = db.first_row(kFindMachine, {{"uuid", machine_key(report)}});
  if (!found) return found.error();
  DbParams params = identity(report);
  if (found.value()) {
    auto id = field_as_i32(*found.value(), 0, "equipos.id");
    if (!id) return id.error();
    params.push_back({"id", db_signed(*id)});
    if (Status s = db.execute(kUpdateMachine, params); !s) return s.error();
    return *id;
  }
  params.push_back({"uuid", machine_key(report)});
  if (Status s = db.execute(kInsertMachine, params); !s) return s.error();
  // The low 32 bits; the column is a signed 32-bit auto-increment.
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(db.last_insert_id()));
}

Result<std::uint64_t> insert_snapshot(DbConnection& db, std::int32_t machine_id,
                                      const AuditReport& report) {
  const DbParams params = {
      {"equipo_id", db_signed(machine_id)},
      {"timestamp_utc", db_text(snapshot_time(report.timestamp_utc))},
      {"uptime_segundos", db_unsigned(report.system.uptime_seconds)},
      {"ip_reporte", db_column_text_or_null(reporting_ip(report.network))},
      {"version_agente",
       db_column_text(report.agent_version, kAgentVersionColumn)},
      // Carries null in place of the recovery key, like every JSON form.
      {"raw_payload", db_text(to_json_compact(report))},
  };
  if (Status s = db.execute(kInsertSnapshot, params); !s) return s.error();
  return db.last_insert_id();
}

Status run_steps(DbConnection& db, const SnapshotIds& ids,
                 const AuditReport& report,
                 std::initializer_list<DetailWriter> steps) {
  for (const DetailWriter step : steps) {
    if (Status s = step(db, ids, report); !s) return s;
  }
  return Status::Ok();
}

// Every statement of one report, stopping at the first that fails.
Status write_report(DbConnection& db, const AuditReport& report,
                    const Custody& custody, Console& console) {
  auto machine_id = upsert_machine(db, report);
  if (!machine_id) return machine_id.error();
  // Before this run's snapshot exists, so "previous" is an earlier run's.
  if (Status s = evaluate_alert_rules(db, *machine_id, report); !s) return s;
  auto snapshot_id = insert_snapshot(db, *machine_id, report);
  if (!snapshot_id) return snapshot_id.error();
  const SnapshotIds ids{*machine_id, *snapshot_id};

  if (Status s = run_steps(
          db, ids, report,
          {write_os, write_board, write_cpu, write_memory, write_memory_modules,
           write_physical_drives, write_logical_volumes, write_hygiene,
           write_cleanup_history, write_users});
      !s) {
    return s;
  }
  if (Status s = store_security(db, ids, report.security, custody, console);
      !s) {
    return s;
  }
  return run_steps(db, ids, report,
                   {write_startup_apps, write_gpus, write_network_adapters,
                    write_installed_software, write_office_license});
}

// Whether this very report is stored already, with the machine row (if
// any) locked so that a second sender waits for the first to commit.
Result<bool> already_stored(DbConnection& db, const AuditReport& report) {
  // A machine without a row has no snapshot, and its report is sent by the
  // one run that claimed the file.
  auto machine = db.first_row(kFindMachine, {{"uuid", machine_key(report)}});
  if (!machine) return machine.error();
  if (!machine.value()) return false;
  auto id = field_as_i32(*machine.value(), 0, "equipos.id");
  if (!id) return id.error();
  if (auto locked = db.first_row(kLockMachine, {{"id", db_signed(*id)}});
      !locked) {
    return locked.error();
  }
  auto same = db.first_row(
      kFindSameSnapshot,
      {{"equipo_id", db_signed(*id)},
       {"timestamp_utc", db_text(snapshot_time(report.timestamp_utc))},
       {"raw_payload", db_text(to_json_compact(report))}});
  if (!same) return same.error();
  return same.value().has_value();
}

Result<CachedOutcome> persist_once(DbConnection& db, const AuditReport& report,
                                   const Custody& custody, Console& console,
                                   bool check_stored) {
  // The whole snapshot or nothing of it: a half-stored run would also be
  // cached and sent again, and its detail tables would disagree with its
  // payload.
  if (Status s = db.begin_transaction(); !s) return s.error();
  CachedOutcome outcome = CachedOutcome::kStored;
  Status stored = Status::Ok();
  if (check_stored) {
    auto found = already_stored(db, report);
    if (!found) {
      stored = found.error();
    } else if (*found) {
      outcome = CachedOutcome::kAlreadyStored;
    }
  }
  if (stored && outcome == CachedOutcome::kStored) {
    stored = write_report(db, report, custody, console);
  }
  if (stored) stored = db.commit();
  // The error that stopped the call is the one to tell; when the rollback
  // itself fails the connection is gone and the server discards the work.
  if (!stored) {
    (void)db.rollback();
    return stored.error();
  }
  return outcome;
}

// The lines of one attempt, held until it is known to be the one that
// counts: a transaction run again prints what it says once.
class HeldLines : public Console {
 public:
  void out(std::string_view line) override { lines_.emplace_back(true, line); }
  void err(std::string_view line) override { lines_.emplace_back(false, line); }
  void clear() { lines_.clear(); }
  void print(Console& console) const {
    for (const auto& [out, line] : lines_) {
      if (out) {
        console.out(line);
      } else {
        console.err(line);
      }
    }
  }

 private:
  std::vector<std::pair<bool, std::string>> lines_;
};

Result<CachedSend> persist(DbPool& pool, const AuditReport& report,
                           const Custody& custody, Console& console,
                           bool check_stored) {
  auto lease = pool.acquire();  // given back when the call returns
  if (!lease) return lease.error();
  DbConnection& db = *lease.value();
  // A transaction the server refuses for a conflict with another one (two
  // runs of one new machine on two cluster nodes, a deadlock) was rolled
  // back whole and may pass when run again: once, on the same connection.
  // A second refusal goes the way of any storing failure, to the cache.
  // The lines of a refused attempt are dropped: its work was undone, and
  // the next attempt says the same again.
  HeldLines held;
  auto outcome = persist_once(db, report, custody, held, check_stored);
  if (!outcome && db.last_failure_was_conflict()) {
    held.clear();
    outcome = persist_once(db, report, custody, held, check_stored);
  }
  held.print(console);
  if (!outcome) {
    if (db.last_failure_was_data_refusal()) {
      return CachedSend{CachedOutcome::kRefused, outcome.error().message};
    }
    return outcome.error();
  }
  return CachedSend{*outcome, {}};
}

}  // namespace

Status persist_audit(DbPool& pool, const AuditReport& report,
                     const Custody& custody, Console& console) {
  auto stored = persist(pool, report, custody, console, false);
  if (!stored) return stored.error();
  if (stored->outcome == CachedOutcome::kRefused) {
    return Error{ErrorKind::kIo, stored->refusal};
  }
  return Status::Ok();
}

Result<CachedSend> persist_cached_audit(DbPool& pool, const AuditReport& report,
                                        const Custody& custody,
                                        Console& console) {
  return persist(pool, report, custody, console, true);
}

}  // namespace quilmor
