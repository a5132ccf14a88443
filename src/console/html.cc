/*
 * Builds HTML so that everything written is escaped. Text goes through escape_html. element()
 * writes each attribute value escaped, or as "#" when the attribute takes a URL and its value is
 * not a root path of the console. LocalUrl starts from such a path and appends percent-encoded
 * query pairs. html_document wraps a body in the doctype and a head that links the console's
 * stylesheet and script through LocalUrl.
 */
#include "console/html.h"

#include "common/unicode.h"

namespace quilmor::console {
namespace {

bool takes_url(std::string_view name) {
  return name == "href" || name == "src" || name == "action" ||
         name == "formaction";
}

// A path of this console: from its root, and neither scheme-relative
// ("//host") nor a backslash form a browser reads as one ("/\host").
bool is_local_path(std::string_view value) {
  // "/" and "/equipos" pass; "//host", "/\host", an empty value and "equipos" do not.
  return value.size() >= 1 && value[0] == '/' &&
         (value.size() == 1 || (value[1] != '/' && value[1] != '\\'));
}

void append_attributes(std::string& html,
                       std::initializer_list<Attribute> attributes) {
  for (const Attribute& a : attributes) {
    html += ' ';
    html += a.name.view();
    html += "=\"";
    // Only the attribute's name decides. A local URL is still escaped in the else branch, so a
    // query's '&' is written as "&amp;".
    if (takes_url(a.name.view()) && !is_local_path(a.value)) {
      html += '#';
    } else {
      html += escape_html(a.value);
    }
    html += '"';
  }
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // ASCII bytes are handled one at a time here. A byte of 0x80 or more is left to
    // decode_utf8_char below.
    if (byte < 0x80) {
      switch (byte) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&#39;";
          break;
        case '\t':
        case '\n':
        case '\r':
          out += static_cast<char>(byte);
          break;
        default:
          // Any other C0 control, such as NUL or ESC, and DEL become U+FFFD.
          if (byte < 0x20 || byte == 0x7F) {
            append_utf8(out, kReplacementCharacter);
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++pos;
      continue;
    }
    const Utf8Char c = decode_utf8_char(text, pos);
    if (c.valid) {
      out.append(text.substr(pos, c.length));
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    // pos advances by c.length whether or not the sequence was valid, so an invalid run becomes a
    // single U+FFFD for the bytes decode_utf8_char consumed.
    pos += c.length;
  }
  return out;
}

std::string percent_encode(std::string_view component) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : component) {
    const auto byte = static_cast<unsigned char>(ch);
    // For example, "a b/ñ" becomes "a%20b%2F%C3%B1": each byte of a multibyte UTF-8 character is
    // encoded on its own.
    const bool unreserved = (byte >= 'A' && byte <= 'Z') ||
                            (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' ||
                            byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// A literal that is not a local path, such as "equipos" or "//x", falls back to "/".
LocalUrl::LocalUrl(Literal path)
    : url_(is_local_path(path.view()) ? path.view() : std::string_view("/")) {}

LocalUrl& LocalUrl::query(Literal name, std::string_view value) {
  // The first pair gets '?' and each later one '&'. For example, query("id","7").query("q","a b")
  // gives "/clave?id=7&q=a%20b".
  url_ += has_query_ ? '&' : '?';
  has_query_ = true;
  url_ += percent_encode(name.view());
  url_ += '=';
  url_ += percent_encode(value);
  return *this;
}

Markup Markup::text(std::string_view text) {
  Markup m;
  m.html_ = escape_html(text);
  return m;
}

Markup Markup::trusted(Literal markup) {
  Markup m;
  m.html_ = std::string(markup.view());
  return m;
}

Markup element(Literal tag, std::initializer_list<Attribute> attributes,
               const Markup& children) {
  Markup m;
  m.html_ += '<';
  m.html_ += tag.view();
  append_attributes(m.html_, attributes);
  m.html_ += '>';
  m.html_ += children.html_;
  m.html_ += "</";
  m.html_ += tag.view();
  m.html_ += '>';
  return m;
}

Markup void_element(Literal tag, std::initializer_list<Attribute> attributes) {
  Markup m;
  m.html_ += '<';
  m.html_ += tag.view();
  append_attributes(m.html_, attributes);
  m.html_ += '>';
  return m;
}

std::string html_document(std::string_view title, const Markup& body) {
  const Markup head =
      void_element("meta", {{"charset", "utf-8"}}) +
      void_element("meta",
                   {{"name", "viewport"},
                    {"content", "width=device-width, initial-scale=1"}}) +
      element("title", Markup::text(title)) +
      void_element("link", {{"rel", "stylesheet"},
                            {"href", LocalUrl("/static/console.css")}}) +
      element("script",
              {{"src", LocalUrl("/static/console.js")}, {"defer", ""}},
              Markup());
  return "<!DOCTYPE html>\n" +
         element("html", {{"lang", "es"}},
                 element("head", head) + element("body", body))
             .str();
}

}  // namespace quilmor::console
