/*
 * Builds the two pages the server shows outside console_pages(). Both pass through html_document,
 * with every text inserted as Markup::text. The login form posts the hidden token, usuario and
 * contrasena to /entrar.
 */
#include "console/server_pages.h"

#include "console/csrf.h"
#include "console/html.h"

namespace quilmor::console {

std::string login_page(std::string_view token, std::string_view message) {
  Markup form =
      void_element("input",
                   {{"type", "hidden"}, {"name", "csrf"}, {"value", token}}) +
      element("label", {{"for", "usuario"}}, Markup::text("Usuario")) +
      void_element("input", {{"id", "usuario"},
                             {"name", "usuario"},
                             {"autocomplete", "username"},
                             {"required", "required"},
                             {"autofocus", "autofocus"}}) +
      element("label", {{"for", "contrasena"}}, Markup::text("Contraseña")) +
      void_element("input", {{"id", "contrasena"},
                             {"name", "contrasena"},
                             {"type", "password"},
                             {"autocomplete", "current-password"},
                             {"required", "required"}}) +
      element("button", {{"type", "submit"}}, Markup::text("Entrar"));
  Markup body = element("h1", Markup::text("Consola de Quilmor"));
  // role="alert" makes assistive technology announce the refusal message.
  if (!message.empty()) {
    body += element("p", {{"class", "message"}, {"role", "alert"}},
                    Markup::text(message));
  }
  body += element("form", {{"method", "post"}, {"action", LocalUrl("/entrar")}},
                  form);
  // The hidden input's name is written here as "csrf", so the build fails if kCsrfField ever
  // differs from it.
  static_assert(kCsrfField == "csrf");
  return html_document("Entrar · Quilmor",
                       element("main", {{"class", "login"}}, body));
}

// The page title gets " · Quilmor" appended, and the link always leads to the console's root.
std::string message_page(std::string_view title, std::string_view message) {
  const Markup body =
      element("h1", Markup::text(title)) + element("p", Markup::text(message)) +
      element("p", element("a", {{"href", LocalUrl("/")}},
                           Markup::text("Volver a la consola")));
  return html_document(std::string(title) + " · Quilmor",
                       element("main", body));
}

}  // namespace quilmor::console
