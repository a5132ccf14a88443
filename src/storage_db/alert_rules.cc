/*
 * Raises infrastructure alerts for one machine from a collected report by writing rows to
 * alertas_infraestructura. evaluate_alert_rules finds the machine's newest snapshot by
 * timestamp_utc and, when there is one, compares the memory total and module serials with it. It
 * then checks reclaimable space, local users, security switches and suspicious software, in that
 * order. Rules binds the machine id into every statement. Some alert types go through
 * insert_unless_pending, which skips the insert while an alert of that type is still PENDIENTE;
 * the others are inserted on every run that meets them. The first failing statement ends the
 * evaluation with its error.
 */
#include "storage_db/alert_rules.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "storage_db/column_limits.h"
#include "storage_db/column_values.h"

namespace quilmor {
namespace {

// The machine's newest snapshot by timestamp_utc, whichever run stored it; its id keys the memory
// rows read below.
constexpr std::string_view kPreviousSnapshot =
    "SELECT id FROM auditorias_snapshot WHERE equipo_id = :equipo_id ORDER BY "
    "timestamp_utc DESC LIMIT 1";
constexpr std::string_view kPreviousTotal =
    "SELECT capacidad_total_bytes FROM memorias_global WHERE auditoria_id = "
    ":auditoria_id";
constexpr std::string_view kPreviousModules =
    "SELECT bank_label, numero_serie FROM memorias_modulos WHERE auditoria_id "
    "= :auditoria_id";

// The pending checks match on alert type and machine only, not on the user or program named in a
// description.
constexpr std::string_view kPendingSpace =
    "SELECT id FROM alertas_infraestructura WHERE equipo_id = :equipo_id AND "
    "tipo_alerta = 'ESPACIO_LIBERABLE_CRITICO' AND estado = 'PENDIENTE'";
constexpr std::string_view kPendingAdmin =
    "SELECT id FROM alertas_infraestructura WHERE equipo_id = :equipo_id AND "
    "tipo_alerta = 'ADMINISTRADOR_LOCAL_DETECTADO' AND estado = 'PENDIENTE'";
constexpr std::string_view kPendingBitlocker =
    "SELECT id FROM alertas_infraestructura WHERE equipo_id = :equipo_id AND "
    "tipo_alerta = 'BITLOCKER_DESACTIVADO' AND estado = 'PENDIENTE'";
constexpr std::string_view kPendingP2p =
    "SELECT id FROM alertas_infraestructura WHERE equipo_id = :equipo_id AND "
    "tipo_alerta = 'MINERIA_P2P' AND estado = 'PENDIENTE'";
constexpr std::string_view kPendingActivator =
    "SELECT id FROM alertas_infraestructura WHERE equipo_id = :equipo_id AND "
    "tipo_alerta = 'ACTIVADOR_PIRATA' AND estado = 'PENDIENTE'";

// Each insert is this column list concatenated with its own VALUES literal. The spaces in the
// VALUES parts are part of the SQL text, and the macro is undefined right after the inserts.
#define QUILMOR_ALERT_INSERT                                                 \
  "INSERT INTO alertas_infraestructura (equipo_id, tipo_alerta, severidad, " \
  "titulo, descripcion)\n"

constexpr std::string_view kInsertMemoryLoss = QUILMOR_ALERT_INSERT
    "                           VALUES (:equipo_id, 'REDUCCION_MEMORIA_TOTAL', "
    "'CRITICA', 'Reducción de Memoria RAM Detectada', :descripcion)";
constexpr std::string_view kInsertModuleGone = QUILMOR_ALERT_INSERT
    "                               VALUES (:equipo_id, 'ROBO_RAM_MODULO', "
    "'CRITICA', 'Módulo de Memoria RAM Desaparecido', :descripcion)";
constexpr std::string_view kInsertSpace = QUILMOR_ALERT_INSERT
    "                       VALUES (:equipo_id, 'ESPACIO_LIBERABLE_CRITICO', "
    "'MEDIA', 'Espacio Residual Significativo en Disco', :descripcion)";
constexpr std::string_view kInsertAdmin = QUILMOR_ALERT_INSERT
    "                           VALUES (:equipo_id, "
    "'ADMINISTRADOR_LOCAL_DETECTADO', 'ALTA', 'Usuario con Privilegios de "
    "Administrador Local', :descripcion)";
constexpr std::string_view kInsertInactive = QUILMOR_ALERT_INSERT
    "                               VALUES (:equipo_id, "
    "'USUARIO_INACTIVO_DETECTADO', 'MEDIA', 'Cuenta Local Inactiva "
    "Detectada', :descripcion)";
// Antivirus, firewall and BitLocker alerts carry a fixed description, so their inserts take no
// :descripcion parameter.
constexpr std::string_view kInsertAntivirus = QUILMOR_ALERT_INSERT
    "                   VALUES (:equipo_id, 'ANTIVIRUS_DESACTIVADO', "
    "'CRITICA', "
    "'Protección Antivirus Deshabilitada', 'La protección en tiempo real del "
    "antivirus está inactiva.')";
constexpr std::string_view kInsertFirewall = QUILMOR_ALERT_INSERT
    "                   VALUES (:equipo_id, 'FIREWALL_DESACTIVADO', 'ALTA', "
    "'Firewall de Windows Deshabilitado', 'El firewall del sistema se "
    "encuentra apagado.')";
constexpr std::string_view kInsertBitlocker = QUILMOR_ALERT_INSERT
    "                       VALUES (:equipo_id, 'BITLOCKER_DESACTIVADO', "
    "'ALTA', "
    "'Cifrado BitLocker Desactivado', 'La unidad de sistema principal C: no "
    "tiene el cifrado BitLocker habilitado.')";
constexpr std::string_view kInsertP2p = QUILMOR_ALERT_INSERT
    "                           VALUES (:equipo_id, 'MINERIA_P2P', 'ALTA', "
    "'Software P2P / Minería Detectado', :descripcion)";
constexpr std::string_view kInsertActivator = QUILMOR_ALERT_INSERT
    "                           VALUES (:equipo_id, 'ACTIVADOR_PIRATA', "
    "'CRITICA', "
    "'Activador o Crack Ilícito Detectado', :descripcion)";

#undef QUILMOR_ALERT_INSERT

// Binds equipo_id to each insert and pending check; queries made through first and all pass their
// own parameters.
class Rules {
 public:
  Rules(DbConnection& db, std::int32_t machine_id)
      : db_(db), machine_id_(machine_id) {}

  Status insert(std::string_view sql, std::optional<std::string> desc = {}) {
    DbParams params = {{"equipo_id", db_signed(machine_id_)}};
    // Only statements with a :descripcion placeholder are given the description, in its column
    // form.
    if (desc) params.push_back({"descripcion", db_column_text(*desc)});
    return db_.execute(sql, params);
  }

  // Inserts only while no alert of the pending query's type is open.
  Status insert_unless_pending(std::string_view pending, std::string_view sql,
                               std::optional<std::string> desc = {}) {
    // Any row found means an open alert of that type, so nothing is inserted and the result is Ok.
    // A failed lookup returns its error without inserting.
    auto open = db_.first_row(pending, {{"equipo_id", db_signed(machine_id_)}});
    if (!open) return open.error();
    if (open.value()) return Status::Ok();
    return insert(sql, std::move(desc));
  }

  Result<std::optional<DbRow>> first(std::string_view sql, DbParams params) {
    return db_.first_row(sql, params);
  }
  Result<std::vector<DbRow>> all(std::string_view sql, DbParams params) {
    return db_.all_rows(sql, params);
  }

 private:
  DbConnection& db_;
  std::int32_t machine_id_;
};

// `serial` is a stored one: each module's serial is compared as its column
// holds it, so a serial cut to fit is still the same module.
bool module_present(const std::vector<MemoryModule>& modules,
                    const std::string& serial) {
  for (const MemoryModule& m : modules) {
    if (column_text(m.serial_number) == serial) return true;
  }
  return false;
}

// Rules 1 and 2: memory against the previous snapshot.
Status memory_rules(Rules& rules, std::uint64_t previous,
                    const MemoryInfo& memory) {
  // Both queries read rows of the previous snapshot, keyed by its id.
  const DbParams aid = {{"auditoria_id", db_unsigned(previous)}};
  auto total = rules.first(kPreviousTotal, aid);
  if (!total) return total.error();
  // A NULL total (a row the agent did not write) is no figure to compare.
  if (total.value() && (*total.value())[0]) {
    auto before = field_as_u64(*total.value(), 0,
                               "memorias_global.capacidad_total_bytes");
    if (!before) return before.error();
    const std::uint64_t now = memory.total_capacity_bytes;
    // Only a decrease raises an alert, so before − now cannot wrap, and equal or larger totals
    // pass. Example: 17179869184 before and 8589934592 now gives one REDUCCION_MEMORIA_TOTAL alert
    // showing the difference.
    if (now < *before) {
      Status s =
          rules.insert(kInsertMemoryLoss,
                       "La memoria RAM total disminuyó de " + gb_text(*before) +
                           " GB a " + gb_text(now) + " GB (Pérdida de " +
                           gb_text(*before - now) + " GB).");
      if (!s) return s;
    }
  }
  // All rows are read before the first insert.
  auto modules = rules.all(kPreviousModules, aid);
  if (!modules) return modules.error();
  for (const DbRow& row : modules.value()) {
    // A NULL serial (a row the agent did not write) is never reported, like
    // an empty or "Unknown" one.
    if (!row[1] || row[1]->empty() || *row[1] == "Unknown") continue;
    if (module_present(memory.modules, *row[1])) continue;
    // Each stored module that is missing now gets its own ROBO_RAM_MODULO alert, with no pending
    // check. A NULL bank label prints as empty.
    Status s =
        rules.insert(kInsertModuleGone,
                     "El módulo de memoria RAM en '" + row[0].value_or("") +
                         "' con serie '" + *row[1] + "' ya no está presente.");
    if (!s) return s;
  }
  return Status::Ok();
}

// An alert names a user or a program as its detail row holds the name, so
// that the two agree when a name was cut to fit.
Status user_rules(Rules& rules, const std::vector<LocalUser>& users) {
  for (const LocalUser& user : users) {
    if (user.is_admin) {
      const std::string lower = to_lower(user.username);
      // The comparison ignores case and exempts only these two built-in names; any other admin
      // account raises an alert.
      if (lower != "administrator" && lower != "administrador") {
        // Because the pending check is by type, a second admin account, in this run or a later
        // one, gets no alert while the first is still pending.
        Status s = rules.insert_unless_pending(
            kPendingAdmin, kInsertAdmin,
            "La cuenta de usuario '" + column_text(user.username) +
                "' tiene privilegios de Administrador Local asignados.");
        if (!s) return s;
      }
    }
    // Inactivity must be strictly over 90 days: 91 raises an alert, 90 does not. Disabled accounts
    // and those with no inactivity figure are skipped, and this alert has no pending check.
    if (user.enabled && user.days_inactive && *user.days_inactive > 90) {
      Status s =
          rules.insert(kInsertInactive,
                       "La cuenta local '" + column_text(user.username) +
                           "' lleva " + std::to_string(*user.days_inactive) +
                           " días inactiva sin iniciar sesión.");
      if (!s) return s;
    }
  }
  return Status::Ok();
}

Status security_rules(Rules& rules, const SecurityInfo& security) {
  // Antivirus and firewall alerts are inserted on each run they are off; a BitLocker alert only
  // when none of its type is pending.
  if (!security.antivirus_enabled) {
    if (Status s = rules.insert(kInsertAntivirus); !s) return s;
  }
  if (!security.firewall_enabled) {
    if (Status s = rules.insert(kInsertFirewall); !s) return s;
  }
  if (!security.bitlocker_enabled) {
    Status s = rules.insert_unless_pending(kPendingBitlocker, kInsertBitlocker);
    if (!s) return s;
  }
  return Status::Ok();
}

Status software_rules(Rules& rules,
                      const std::vector<InstalledSoftware>& software) {
  for (const InstalledSoftware& entry : software) {
    if (!entry.is_suspicious) continue;
    Status s = Status::Ok();
    // Suspicious entries of any other category raise nothing and leave s Ok.
    if (entry.risk_category == "MINERIA_P2P") {
      s = rules.insert_unless_pending(
          kPendingP2p, kInsertP2p,
          "Se detectó software de minería o descarga P2P '" +
              column_text(entry.name) + "' en este equipo.");
    } else if (entry.risk_category == "ACTIVADOR_PIRATA") {
      s = rules.insert_unless_pending(
          kPendingActivator, kInsertActivator,
          "Se detectó el activador o crack '" + column_text(entry.name) +
              "' instalado en este equipo. Representa un riesgo crítico de "
              "seguridad, vulnerabilidad y violación de licencias.");
    }
    if (!s) return s;
  }
  return Status::Ok();
}

}  // namespace

Status evaluate_alert_rules(DbConnection& db, std::int32_t machine_id,
                            const AuditReport& report) {
  Rules rules(db, machine_id);
  auto previous =
      rules.first(kPreviousSnapshot, {{"equipo_id", db_signed(machine_id)}});
  if (!previous) return previous.error();
  // With no earlier snapshot, as on a machine's first stored audit, only the memory rules are
  // skipped.
  if (previous.value()) {
    auto id = field_as_u64(*previous.value(), 0, "auditorias_snapshot.id");
    if (!id) return id.error();
    if (Status s = memory_rules(rules, *id, report.memory); !s) return s;
  }

  const std::uint64_t reclaimable = report.hygiene.total_reclaimable_bytes;
  // The amount must be strictly above 15 as to_gb reports it; an amount equal to 15 raises
  // nothing.
  if (to_gb(reclaimable) > 15.0) {
    Status s = rules.insert_unless_pending(
        kPendingSpace, kInsertSpace,
        "Se detectaron " + gb_text(reclaimable) +
            " GB de espacio liberable en temporales, Windows.old y caché de "
            "parches.");
    if (!s) return s;
  }
  if (Status s = user_rules(rules, report.users); !s) return s;
  if (Status s = security_rules(rules, report.security); !s) return s;
  // The software rules run last, and their status is the result.
  return software_rules(rules, report.installed_software);
}

}  // namespace quilmor
