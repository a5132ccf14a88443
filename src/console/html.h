// Pages of the console built on the server, escaped by construction.
//
// A Markup value holds only markup this code wrote: tag and attribute names
// are string literals of the console's own source (Literal accepts nothing
// else), and every text or attribute value put into it is escaped. Text
// that came from a PC or from the database can enter a page only as text.
// Markup::trusted() is the one place where literal markup goes in as it
// stands, and it too takes only a literal of the source.
#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quilmor::console {

// A string literal of the console's source. The constructor runs at compile
// time, so a string built at run time does not convert.
class Literal {
 public:
  template <std::size_t N>
  consteval Literal(const char (&text)[N]) : text_(text, N - 1) {}
  constexpr std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

// The text with & < > " ' as character references, every invalid UTF-8
// sequence as U+FFFD, and the C0 controls but tab, line feed and carriage
// return (and DEL) as U+FFFD, so that no byte of it can end a text or an
// attribute value, or leave the document ill-formed.
std::string escape_html(std::string_view text);

// A component of a URL's query or path with every byte but the unreserved
// ones (A-Z a-z 0-9 - . _ ~) percent-encoded.
std::string percent_encode(std::string_view component);

// A link target inside the console: a path from its root ("/equipos"),
// with query parameters added one by one, each name and value encoded.
class LocalUrl {
 public:
  explicit LocalUrl(Literal path);
  LocalUrl& query(Literal name, std::string_view value);
  const std::string& str() const { return url_; }

 private:
  std::string url_;
  bool has_query_ = false;
};

struct Attribute {
  Attribute(Literal attribute_name, std::string_view attribute_value)
      : name(attribute_name), value(attribute_value) {}
  // A value that is itself a literal of the source (a class name of a
  // table); a template so that a string literal still takes the text form.
  template <class T>
  requires std::same_as<T, Literal> Attribute(Literal attribute_name,
                                              T attribute_value)
      : name(attribute_name), value(attribute_value.view()) {}
  // A URL attribute (href, src, action, formaction) only from a LocalUrl.
  Attribute(Literal attribute_name, const LocalUrl& url)
      : name(attribute_name), value(url.str()) {}

  Literal name;
  std::string value;
};

class Markup {
 public:
  Markup() = default;

  // The text escaped (escape_html).
  static Markup text(std::string_view text);
  // Literal markup of the console's own source, as it stands.
  static Markup trusted(Literal markup);

  Markup& operator+=(const Markup& more) {
    html_ += more.html_;
    return *this;
  }
  friend Markup operator+(Markup left, const Markup& right) {
    left += right;
    return left;
  }

  const std::string& str() const { return html_; }

 private:
  friend Markup element(Literal, std::initializer_list<Attribute>,
                        const Markup&);
  friend Markup void_element(Literal, std::initializer_list<Attribute>);
  std::string html_;
};

// <tag a="v" ...>children</tag>. An attribute whose name takes a URL and
// whose value is not a path of this console ("/..." but not "//...") is
// written as "#", so no link leaves the console or runs a script.
Markup element(Literal tag, std::initializer_list<Attribute> attributes,
               const Markup& children);
inline Markup element(Literal tag, const Markup& children) {
  return element(tag, {}, children);
}
// An element without content or end tag (input, br, meta, link).
Markup void_element(Literal tag, std::initializer_list<Attribute> attributes);

// A whole page: the doctype, the head (the title, the console's stylesheet
// and its one script) and the body.
std::string html_document(std::string_view title, const Markup& body);

}  // namespace quilmor::console
