/*
 * Shared building blocks for the console's pages: the document shell with its navigation bar, the
 * standard replies (the redirect after an action, 403, 404 and 500), tables, form fields, pager
 * links, CSV downloads, and readers for database fields and request parameters. Every HTML reply
 * here goes through document(), so each page gets the same header with the account name and a
 * logout form carrying the session's CSRF token. Outside text enters markup through Markup::text,
 * and fixed text through Markup::trusted.
 */
#include "console/page_kit.h"

#include <charconv>
#include <memory>

#include "common/number_format.h"
#include "console/csv.h"

namespace quilmor::console {
namespace {

Markup navigation(const PageRequest& request) {
  Markup links;
  const struct {
    Literal path;
    Literal label;
  } items[] = {{"/panel", "Panel"},         {"/equipos", "Equipos"},
               {"/software", "Software"},   {"/alertas", "Alertas"},
               {"/auditoria", "Auditoría"}, {"/clave", "Claves"}};
  for (const auto& item : items) {
    links += element("li", element("a", {{"href", LocalUrl(item.path)}},
                                   Markup::trusted(item.label)));
  }
  // Logging out is a POST form that carries the csrf field, like every form that changes
  // something.
  Markup logout = element(
      "form", {{"method", "post"}, {"action", LocalUrl("/salir")}},
      void_element("input", {{"type", "hidden"},
                             {"name", "csrf"},
                             {"value", request.csrf_token}}) +
          element("button", {{"type", "submit"}}, Markup::trusted("Salir")));
  return element(
      "header", {{"class", "barra"}},
      element("span", {{"class", "marca"}}, Markup::trusted("Quilmor")) +
          element("nav", element("ul", links)) +
          element("span", {{"class", "cuenta"}},
                  Markup::text(request.account)) +
          logout);
}

// The h1 and the tab title both come from `title`: "Equipos" gives the tab "Equipos · Quilmor".
Reply document(int status, std::string_view title, const Markup& header,
               const Markup& main) {
  Markup body =
      header +
      element("main",
              element("h1", {{"dir", "auto"}}, Markup::text(title)) + main);
  Reply reply;
  reply.status = status;
  reply.body = html_document(std::string(title) + " · Quilmor", body);
  return reply;
}

}  // namespace

Reply html_page(const PageRequest& request, std::string_view title,
                const Markup& main) {
  // The last action's notice, when there is one, goes above the content in a role="status"
  // paragraph, which assistive tools announce.
  if (request.notice.empty()) {
    return document(200, title, navigation(request), main);
  }
  return document(
      200, title, navigation(request),
      element("p", {{"class", "aviso"}, {"id", "aviso"}, {"role", "status"}},
              Markup::text(request.notice)) +
          main);
}

Reply see_other(std::string_view back, std::string notice) {
  // Only a path of this console: "/..." but not "//..." (another host),
  // and no backslash or control character a browser might read otherwise.
  bool local =
      back.size() > 1 && back[0] == '/' && back[1] != '/' && back[1] != '\\';
  for (char c : back) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      local = false;
    }
  }
  // Anything not local redirects to /panel instead, including a bare "/" (too short for the test)
  // and "//host/x"; the notice is kept either way.
  Reply reply;
  reply.status = 303;
  reply.headers.push_back({"Location", local ? std::string(back) : "/panel"});
  reply.notice = std::move(notice);
  return reply;
}

Reply action_refused(const PageRequest& request, std::string_view title) {
  Reply reply = document(
      403, title, navigation(request),
      element("p", {{"class", "aviso"}},
              Markup::trusted("Su cuenta no tiene permiso para hacer este "
                              "cambio. No se cambió nada.")));
  return reply;
}

Reply query_failed(const PageRequest& request, std::string_view title) {
  // The refusal is told apart from other failures by asking the connection about its last failure,
  // so this must run right after the failed query, before another statement on that connection.
  if (request.db.last_failure_was_denied()) {
    return document(
        403, title, navigation(request),
        element("p", {{"class", "aviso"}},
                Markup::trusted("Su cuenta no tiene permiso para ver esta "
                                "página.")));
  }
  return document(500, title, navigation(request),
                  element("p", {{"class", "aviso"}},
                          Markup::trusted("No se pudo consultar la base de "
                                          "datos. Inténtelo de nuevo.")));
}

// Records the export in the audit trail with the client's address and `detail`. It returns false
// when the CALL fails and leaves it to the caller whether to send the CSV.
bool record_export(const PageRequest& request, std::string detail) {
  return request.db
      .execute(
          "CALL p_auditoria_registrar('EXPORTACION_CSV', :direccion, "
          ":detalle)",
          {{"direccion", db_text(std::string(request.address))},
           {"detalle", db_text(std::move(detail))}})
      .ok();
}

Reply not_found(const PageRequest& request, std::string_view text) {
  return document(404, "No encontrado", navigation(request),
                  element("p", {{"class", "aviso"}}, Markup::text(text)));
}

Markup data_table(std::initializer_list<Literal> headings,
                  const std::vector<TableRow>& rows) {
  return data_table(std::vector<Literal>(headings), rows);
}

Markup data_table(const std::vector<Literal>& headings,
                  const std::vector<TableRow>& rows) {
  Markup head;
  for (Literal heading : headings) {
    head += element("th", {{"scope", "col"}}, Markup::trusted(heading));
  }
  Markup body;
  for (const TableRow& row : rows) {
    Markup cells;
    // A cell holds what a PC reported; dir="auto" isolates it, so a
    // direction override in a host name (U+202E) cannot reorder the cells
    // or the text around them, and a right-to-left name reads as written.
    for (const Markup& cell : row) {
      cells += element("td", {{"dir", "auto"}}, cell);
    }
    body += element("tr", cells);
  }
  return element(
      "table", element("thead", element("tr", head)) + element("tbody", body));
}

// A NULL column reads as an em dash; an empty string stays empty.
std::string field_or_dash(const DbField& field) {
  return field ? *field : std::string("—");
}

Markup field_text(const DbField& field) {
  return Markup::text(field_or_dash(field));
}

// Only "0" reads No; any other value, an empty string included, reads Sí, and NULL reads "—".
std::string yes_no(const DbField& field) {
  if (!field) return "—";
  return *field == "0" ? "No" : "Sí";
}

// The whole text must be decimal digits: "42" gives 42, while "", "42 ", "-1" and a number beyond
// uint64_t give nothing.
std::optional<std::uint64_t> field_number(const DbField& field) {
  if (!field || field->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = field->data() + field->size();
  auto [ptr, ec] = std::from_chars(field->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string gigabytes(const DbField& bytes) {
  auto value = field_number(bytes);
  if (!value) return "—";
  return format_fixed(bytes_to_gb(*value), 2) + " GB";
}

std::optional<std::uint64_t> param_id(const RequestParams& params,
                                      std::string_view name) {
  std::string_view text = param(params, name);
  // With at most 19 digits, every accepted text fits in uint64_t. "042" reads 42; "0", "+1", "-1"
  // and any trailing character are refused. Only the parameter's first value is read.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value == 0) {
    return std::nullopt;
  }
  return value;
}

// Wraps the text in % to match it anywhere, and puts a backslash before %, _ and backslash:
// "50%_a" becomes "%50\%\_a%". The query using it must take backslash as LIKE's escape character.
std::string like_anywhere(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

Reply csv_download(
    std::string_view filename, std::vector<std::string> headings,
    std::vector<DbRow> rows,
    std::function<std::vector<std::string>(const DbRow&)> record) {
  Reply reply;
  reply.content_type = "text/csv; charset=utf-8";
  reply.headers.emplace_back(
      "Content-Disposition",
      "attachment; filename=\"" + std::string(filename) + "\"");
  // The text is made here, in pieces, and the rows let go before the
  // first byte is sent: the reply holds the CSV (a few hundred bytes a
  // row), not the rows it came from.
  auto pieces = std::make_shared<std::vector<std::string>>();
  // The byte order mark tells a spreadsheet the text is UTF-8.
  std::string chunk = "\xEF\xBB\xBF";
  chunk += csv_record(headings);
  for (const DbRow& row : rows) {
    chunk += csv_record(record(row));
    // Each piece is at least 64 KiB and only the last may be smaller: 1,000 rows of about 300
    // bytes give four full pieces and one piece for the rest.
    if (chunk.size() >= 64 * 1024) {
      pieces->push_back(std::move(chunk));
      chunk.clear();
    }
  }
  rows.clear();
  // clear() alone keeps the capacity; shrink_to_fit asks the vector to give that memory back.
  rows.shrink_to_fit();
  if (!chunk.empty()) pieces->push_back(std::move(chunk));
  // The lambda shares `pieces`, so the text outlives this call for as long as the stream function
  // is kept. A false from write stops the loop, and the remaining pieces are never sent.
  reply.stream = [pieces](const std::function<bool(std::string_view)>& write) {
    for (const std::string& piece : *pieces) {
      if (!write(piece)) return;
    }
  };
  return reply;
}

// Shows "Página page de pages", with a previous link only past page 1 and a next link only before
// the last page. Page 2 of 3 gets both, to pagina=1 and pagina=3, each built from its own copy of
// `more`.
Markup page_links(const LocalUrl& more, std::uint64_t page,
                  std::uint64_t pages) {
  Markup pager;
  if (page > 1) {
    LocalUrl previous = more;
    pager +=
        element("a",
                {{"rel", "prev"},
                 {"href", previous.query("pagina", std::to_string(page - 1))}},
                Markup::trusted("« Anterior"));
  }
  pager += element("span", Markup::text("Página " + std::to_string(page) +
                                        " de " + std::to_string(pages)));
  if (page < pages) {
    LocalUrl next = more;
    pager += element("a",
                     {{"rel", "next"},
                      {"href", next.query("pagina", std::to_string(page + 1))}},
                     Markup::trusted("Siguiente »"));
  }
  return pager;
}

// The first option has an empty value and the `any` label, and the option whose value equals
// `current` is marked selected. When none matches, none is marked and the browser shows the first,
// the `any` option.
Markup select_field(
    Literal name, Literal label, Literal any, std::string_view current,
    const std::vector<std::pair<std::string, std::string>>& options) {
  Markup items = element("option", {{"value", ""}}, Markup::trusted(any));
  for (const auto& [value, text] : options) {
    if (value == current) {
      items += element("option", {{"value", value}, {"selected", ""}},
                       Markup::text(text));
    } else {
      items += element("option", {{"value", value}}, Markup::text(text));
    }
  }
  return element("label", Markup::trusted(label) +
                              element("select", {{"name", name}}, items));
}

// Each literal serves as both the submitted value and the shown text.
Markup select_field(Literal name, Literal label, Literal any,
                    std::string_view current,
                    std::initializer_list<Literal> values) {
  std::vector<std::pair<std::string, std::string>> options;
  for (Literal value : values) {
    options.emplace_back(std::string(value.view()), std::string(value.view()));
  }
  return select_field(name, label, any, current, options);
}

Markup input_field(Literal name, Literal label, std::string_view value,
                   Literal type) {
  return element("label", Markup::trusted(label) +
                              void_element("input", {{"type", type},
                                                     {"name", name},
                                                     {"value", value}}));
}

// The title is escaped, unlike data_table's trusted headings.
Markup section(std::string_view title, const Markup& content) {
  return element("section", element("h2", Markup::text(title)) + content);
}

}  // namespace quilmor::console
