#include "console/page_kit.h"

#include <charconv>

#include "common/number_format.h"

namespace quilmor::console {
namespace {

Markup navigation(const PageRequest& request) {
  Markup links;
  const struct {
    Literal path;
    Literal label;
  } items[] = {{"/panel", "Panel"},
               {"/equipos", "Equipos"},
               {"/software", "Software"},
               {"/alertas", "Alertas"}};
  for (const auto& item : items) {
    links += element("li", element("a", {{"href", LocalUrl(item.path)}},
                                   Markup::trusted(item.label)));
  }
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

Reply document(int status, std::string_view title, const Markup& header,
               const Markup& main) {
  Markup head =
      void_element("meta", {{"charset", "utf-8"}}) +
      void_element("meta",
                   {{"name", "viewport"},
                    {"content", "width=device-width, initial-scale=1"}}) +
      element("title", Markup::text(title) + Markup::trusted(" · Quilmor")) +
      void_element("link", {{"rel", "stylesheet"},
                            {"href", LocalUrl("/static/console.css")}}) +
      element("script",
              {{"src", LocalUrl("/static/console.js")}, {"defer", ""}},
              Markup());
  Markup body =
      header + element("main", element("h1", Markup::text(title)) + main);
  Reply reply;
  reply.status = status;
  reply.body = "<!DOCTYPE html>\n" +
               element("html", {{"lang", "es"}},
                       element("head", head) + element("body", body))
                   .str();
  return reply;
}

}  // namespace

Reply html_page(const PageRequest& request, std::string_view title,
                const Markup& main) {
  return document(200, title, navigation(request), main);
}

Reply query_failed(const PageRequest& request, std::string_view title) {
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

Reply not_found(const PageRequest& request, std::string_view text) {
  return document(404, "No encontrado", navigation(request),
                  element("p", {{"class", "aviso"}}, Markup::text(text)));
}

Markup data_table(std::initializer_list<Literal> headings,
                  const std::vector<TableRow>& rows) {
  Markup head;
  for (Literal heading : headings) {
    head += element("th", {{"scope", "col"}}, Markup::trusted(heading));
  }
  Markup body;
  for (const TableRow& row : rows) {
    Markup cells;
    for (const Markup& cell : row) cells += element("td", cell);
    body += element("tr", cells);
  }
  return element(
      "table", element("thead", element("tr", head)) + element("tbody", body));
}

std::string field_or_dash(const DbField& field) {
  return field ? *field : std::string("—");
}

Markup field_text(const DbField& field) {
  return Markup::text(field_or_dash(field));
}

std::string yes_no(const DbField& field) {
  if (!field) return "—";
  return *field == "0" ? "No" : "Sí";
}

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
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value == 0) {
    return std::nullopt;
  }
  return value;
}

std::string like_anywhere(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

Markup section(std::string_view title, const Markup& content) {
  return element("section", element("h2", Markup::text(title)) + content);
}

}  // namespace quilmor::console
