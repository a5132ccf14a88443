// Revealing a machine's BitLocker recovery key (the custody role): the page
// that asks for the password again, a reason and, for a key the server
// encrypted, the custody key; and the action that reveals it through
// p_clave_revelar, which writes the audit row before it hands the key
// back. A sealed key is handed to the browser sealed: console.js opens it
// there with the private key file the custodian chooses, so neither that
// key nor the recovery key reaches the console.
#include <string>

#include "console/login.h"
#include "console/page_handlers.h"
#include "console/page_kit.h"
#include "console/random_token.h"

namespace quilmor::console {
namespace {

// The title of every page in this file, its error pages included.
constexpr std::string_view kTitle = "Clave de recuperación";

// A hidden form field. Its value is escaped by append_attributes like any other attribute value.
Markup hidden(Literal name, std::string_view value) {
  return void_element("input",
                      {{"type", "hidden"}, {"name", name}, {"value", value}});
}

// A label that wraps its input. The label text is a literal of the source, inserted as markup.
Markup field(Literal label, Markup input) {
  return element("label", Markup::trusted(label) + input);
}

// The machine's name and its newest key in custody (protector id, form);
// nullopt when the query failed, an empty row when the machine is unknown.
struct Custody {
  // False when no machine has the id; the other fields then stay empty.
  bool known = false;
  std::string hostname;
  DbField protector;
  DbField form;  // 'CIFRADA', 'SELLADA' or NULL: no key in custody
};
// The LEFT JOIN keeps a machine that has no key in custody, as a row whose protector and form are
// NULL. reveal_form reads that as nothing to reveal.
std::optional<Custody> custody_of(DbConnection& db, std::uint64_t machine) {
  auto row = db.first_row(
      "SELECT e.hostname, c.protector_id, c.forma FROM equipos e"
      " LEFT JOIN v_custodia_claves c ON c.equipo_id = e.id"
      " WHERE e.id = :id",
      {{"id", db_unsigned(machine)}});
  // A failed query (nullopt) is kept apart from an unknown machine (known false), so callers can
  // answer with query_failed or not_found.
  if (!row.ok()) return std::nullopt;
  Custody custody;
  if (!*row) return custody;
  custody.known = true;
  custody.hostname = field_or_dash((**row).at(0));
  custody.protector = (**row).at(1);
  custody.form = (**row).at(2);
  return custody;
}

// The form that asks for the reveal.
Markup reveal_form(const PageRequest& request, std::uint64_t machine,
                   const Custody& custody) {
  // A NULL form means no key is in custody. The page says so and shows no form, so nothing can be
  // posted from it.
  if (!custody.form) {
    return element("p", Markup::trusted("El equipo no tiene clave de "
                                        "recuperación en custodia."));
  }
  // Any form other than 'SELLADA' is handled as a key the server encrypted, and that case asks for
  // the custody key below.
  const bool sealed = *custody.form == "SELLADA";
  // The csrf token and the machine id travel as hidden fields. reveal_key reads back "id",
  // "motivo", "contrasena" and "clave_custodia".
  Markup fields =
      hidden("csrf", request.csrf_token) +
      hidden("id", std::to_string(machine)) +
      field("Motivo ", void_element("input", {{"type", "text"},
                                              {"name", "motivo"},
                                              {"id", "motivo"},
                                              {"maxlength", "500"},
                                              {"size", "40"},
                                              {"required", "required"}})) +
      field("Su contraseña ",
            void_element("input", {{"type", "password"},
                                   {"name", "contrasena"},
                                   {"id", "contrasena"},
                                   {"autocomplete", "current-password"},
                                   {"required", "required"}}));
  // Only a key the server encrypted needs the custody key. A sealed key is opened in the browser,
  // so for it the field is left out.
  if (!sealed) {
    fields += field("Clave de custodia ",
                    void_element("input", {{"type", "password"},
                                           {"name", "clave_custodia"},
                                           {"id", "clave_custodia"},
                                           {"autocomplete", "off"},
                                           {"required", "required"}}));
  }
  fields += element("button", {{"type", "submit"}, {"id", "revelar"}},
                    Markup::trusted("Revelar la clave"));
  // The protector id comes from the database, so it enters the page only as escaped text.
  return element("p", Markup::text("Protector " +
                                   field_or_dash(custody.protector) + " (" +
                                   (sealed ? "sellada en el equipo"
                                           : "cifrada por el servidor") +
                                   ").")) +
         element("p",
                 Markup::trusted("La revelación queda en la auditoría con su "
                                 "cuenta, la hora, el equipo y el motivo.")) +
         element("form",
                 {{"method", "post"},
                  {"action", LocalUrl("/clave/revelar")},
                  {"id", "revelar-clave"}},
                 fields);
}

// What to do on the PC once its key was shown.
Markup rotation_advice(std::string_view protector) {
  // The revealed protector's id completes the delete command. It sits inside a pre, escaped like
  // any other text from the database.
  return element("h2", Markup::trusted("Sustituya la clave en el equipo")) +
         element("p", Markup::trusted(
                          "Una clave mostrada debe sustituirse. En el equipo, "
                          "en una consola de administrador, cree un protector "
                          "nuevo con una clave nueva y quite el de la clave "
                          "mostrada; la próxima auditoría guarda la nueva en "
                          "custodia:")) +
         element("pre", {{"id", "rotar"}},
                 Markup::text("manage-bde -protectors -add C: "
                              "-RecoveryPassword\n"
                              "manage-bde -protectors -delete C: -id " +
                              std::string(protector)));
}

// Without an id parameter, the page is a search. The typed text is echoed back in the box and,
// when it is not empty, matched against hostnames.
Reply machine_search(const PageRequest& request) {
  const std::string q(param(request.params, "q"));
  Markup main = element(
      "form", {{"method", "get"}, {"action", LocalUrl("/clave")}},
      field("Equipo ",
            void_element("input",
                         {{"type", "search"}, {"name", "q"}, {"value", q}})) +
          element("button", {{"type", "submit"}}, Markup::trusted("Buscar")));
  if (!q.empty()) {
    // At most 50 machines, ordered by name; the LIKE pattern is like_anywhere(q).
    auto rows = request.db.all_rows(
        "SELECT e.id, e.hostname, c.forma FROM equipos e"
        " LEFT JOIN v_custodia_claves c ON c.equipo_id = e.id"
        " WHERE e.hostname LIKE :q ORDER BY e.hostname LIMIT 50",
        {{"q", db_text(like_anywhere(q))}});
    // A failed search replaces the whole page, search form included, with the query-failed page.
    if (!rows.ok()) return query_failed(request, kTitle);
    std::vector<TableRow> table;
    for (const DbRow& row : *rows) {
      // Each name links to /clave?id=<id>, which key_page answers with the reveal form. The second
      // column reads the form as reveal_form does: NULL, 'SELLADA', or anything else as encrypted.
      table.push_back({element("a",
                               {{"href", LocalUrl("/clave").query(
                                             "id", field_or_dash(row.at(0)))}},
                               Markup::text(field_or_dash(row.at(1)))),
                       Markup::text(!row.at(2) ? "Sin clave en custodia"
                                    : *row.at(2) == "SELLADA" ? "Sellada"
                                                              : "Cifrada")});
    }
    main += data_table({"Equipo", "Clave en custodia"}, table);
  }
  return html_page(request, kTitle, main);
}

// The page of one machine after a reveal failed: why, then the form again.
Reply failed(const PageRequest& request, std::uint64_t machine,
             const Custody& custody, std::string why) {
  // The reason is followed by a fixed sentence saying the key was not revealed, and the form is
  // shown again for another try.
  return html_page(request, kTitle,
                   element("h1", Markup::text(custody.hostname)) +
                       element("p", {{"class", "aviso"}, {"id", "fallo"}},
                               Markup::text(why + " No se reveló la clave.")) +
                       reveal_form(request, machine, custody));
}

}  // namespace

// An id that param_id accepts leads to the machine's reveal form; anything else leads to the
// search page. A failed query is answered before an unknown machine is.
Reply key_page(const PageRequest& request) {
  const auto machine = param_id(request.params, "id");
  if (!machine) return machine_search(request);
  const auto custody = custody_of(request.db, *machine);
  if (!custody) return query_failed(request, kTitle);
  if (!custody->known) return not_found(request, "No existe ese equipo.");
  return html_page(request, kTitle,
                   element("h1", Markup::text(custody->hostname)) +
                       reveal_form(request, *machine, *custody));
}

// Handles the posted reveal form. It confirms the password, calls p_clave_revelar, reads the
// procedure's output variables, clears the key variables, and then shows either the plain key or
// the sealed one.
Reply reveal_key(const PageRequest& request) {
  const RequestParams& p = request.params;
  const auto machine = param_id(p, "id");
  if (!machine) return not_found(request, "No existe ese equipo.");
  const auto custody = custody_of(request.db, *machine);
  if (!custody) return query_failed(request, kTitle);
  if (!custody->known) return not_found(request, "No existe ese equipo.");
  const std::string reason(param(p, "motivo"));

  // A copy of the password, so that it can be wiped as soon as the check is done.
  std::string password(param(p, "contrasena"));
  // With no confirm_password callback, the check counts as refused, so no key is revealed.
  const PasswordCheck check = request.confirm_password
                                  ? request.confirm_password(password)
                                  : PasswordCheck::kRefused;
  wipe(password);
  // Any result other than kConfirmed stops here. A database outage shows the query-failed page and
  // records nothing. A throttled or wrong password is recorded below.
  if (check != PasswordCheck::kConfirmed) {
    if (check == PasswordCheck::kDatabaseDown) {
      return query_failed(request, kTitle);
    }
    const std::string why = check == PasswordCheck::kThrottled
                                ? "Demasiados intentos fallidos."
                                : "Contraseña incorrecta.";
    // The failed attempt is recorded with the machine, the reason, the client address and the same
    // message the user sees.
    Status recorded = request.db.execute(
        "CALL p_clave_revelacion_fallida(:equipo, :motivo, :direccion, "
        ":causa)",
        {{"equipo", db_unsigned(*machine)},
         {"motivo", db_text(reason)},
         {"direccion", db_text(std::string(request.address))},
         {"causa", db_text(why)}});
    if (!recorded.ok()) {
      // When the database denied the call itself, the page says the action was refused instead of
      // showing a generic failure.
      if (request.db.last_failure_was_denied()) {
        return action_refused(request, kTitle);
      }
      return query_failed(request, kTitle);
    }
    return failed(request, *machine, *custody, why);
  }

  std::string custody_key(param(p, "clave_custodia"));
  // The procedure answers through four session variables: the protector, the plain key, the sealed
  // key and a failure text. The SELECT below must run on this same connection to see them.
  Status called = request.db.execute(
      "CALL p_clave_revelar(:equipo, :motivo, :clave_custodia, :direccion,"
      " @quilmor_protector, @quilmor_clave, @quilmor_sellada, @quilmor_fallo)",
      {{"equipo", db_unsigned(*machine)},
       {"motivo", db_text(reason)},
       {"clave_custodia", db_text(custody_key)},
       {"direccion", db_text(std::string(request.address))}});
  // Wiped right after the call, before any branch returns.
  wipe(custody_key);
  if (!called.ok()) {
    if (request.db.last_failure_was_denied()) {
      return action_refused(request, kTitle);
    }
    return query_failed(request, kTitle);
  }
  // Read once, then cleared from the session's variables.
  auto row = request.db.first_row(
      "SELECT @quilmor_protector, @quilmor_clave, @quilmor_sellada,"
      " @quilmor_fallo",
      {});
  const Status cleared = request.db.execute(
      "SET @quilmor_clave = NULL, @quilmor_sellada = NULL", {});
  // If the variables could not be cleared, the query-failed page is shown and the key is not.
  if (!row.ok() || !*row || !cleared.ok()) {
    return query_failed(request, kTitle);
  }
  DbRow values = std::move(**row);
  // A non-NULL failure text from the procedure means no key came back. That text is shown as the
  // reason, with the form again.
  if (values.at(3)) return failed(request, *machine, *custody, *values.at(3));
  const std::string protector = field_or_dash(values.at(0));

  Markup shown;
  // A plain key, from the server-encrypted case, is put in a pre. The row's copy of it is then
  // wiped.
  if (values.at(1)) {
    shown = element("p", Markup::trusted("Clave de recuperación:")) +
            element("pre", {{"id", "clave"}}, Markup::text(*values.at(1)));
    wipe(*values.at(1));
  } else {
    // Opened in the browser by console.js; the file never leaves it.
    shown =
        element("p", Markup::trusted(
                         "La clave está sellada en el equipo con la clave "
                         "pública del administrador. Elija el archivo de su "
                         "clave privada (PKCS#8, PEM): el navegador la abre "
                         "aquí y ni ese archivo ni la clave de recuperación "
                         "llegan a la consola.")) +
        element("textarea",
                {{"id", "clave-sellada"},
                 {"readonly", "readonly"},
                 {"rows", "4"},
                 {"cols", "64"}},
                Markup::text(field_or_dash(values.at(2)))) +
        field("Clave privada ",
              void_element("input", {{"type", "file"},
                                     {"id", "clave-privada"},
                                     {"accept", ".pem,.key"}})) +
        element("button", {{"type", "button"}, {"id", "abrir-sellada"}},
                Markup::trusted("Abrir la clave")) +
        element("p", Markup::trusted("Clave de recuperación:")) +
        element("pre", {{"id", "clave"}}, Markup()) +
        element("p", {{"id", "clave-error"}, {"class", "aviso"}}, Markup());
  }
  // Every successful reveal ends with rotation_advice, since a key once shown has to be replaced
  // on the PC.
  return html_page(request, kTitle,
                   element("h1", Markup::text(custody->hostname)) +
                       element("p", {{"id", "protector"}},
                               Markup::text("Protector: " + protector)) +
                       shown + rotation_advice(protector));
}

}  // namespace quilmor::console
