/*
 * Checks the markup builders. Markup::text escapes text and replaces malformed UTF-8 and most
 * control bytes, while Markup::trusted passes a literal unchanged. element and void_element escape
 * attribute values the same way, and LocalUrl builds a console path with percent-encoded query
 * values. URL attributes such as href, src and action keep only a path inside the console and
 * become # otherwise.
 */
#include "console/html.h"

#include <gtest/gtest.h>

#include <string>

namespace quilmor::console {
namespace {

// What machines report, as the agent stores it, and the text a page holds.
TEST(Html, TextFromAMachineIsEscaped) {
  struct Case {
    const char* what;
    std::string text;
    std::string html;
  };
  // Each bad byte becomes the same three-byte sequence on its own. So a, FF, b, C3 give four
  // pieces, and an encoded surrogate gives three replacements. Of the controls, tab, CR and LF
  // stay, while NUL, ESC and DEL are replaced.
  const Case cases[] = {
      {"plain", "PC-CONTA-07", "PC-CONTA-07"},
      {"script", "<script>alert(1)</script>",
       "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"attribute break", "\"><img src=x onerror=alert(1)>",
       "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"single quote and ampersand", "O'Brien & Co", "O&#39;Brien &amp; Co"},
      {"accents stay", "Contabilidad – señal ✓", "Contabilidad – señal ✓"},
      {"invalid UTF-8",
       std::string("a\xFF"
                   "b\xC3",
                   4),
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"surrogate encoded", "\xED\xA0\x80",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"controls", std::string("a\0b\x1B\x7F\tc\r\n", 9),
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD\tc\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Markup::text(c.text).str(), c.html);
    // A double quote in an attribute is escaped like text, so a value cannot close its own quotes.
    EXPECT_EQ(element("td", {{"title", c.text}}, Markup::text(c.text)).str(),
              "<td title=\"" + c.html + "\">" + c.html + "</td>");
  }
}

TEST(Html, ALongNameIsKeptWhole) {
  const std::string name(10000, 'A');
  EXPECT_EQ(Markup::text(name).str(), name);
}

TEST(Html, ElementsNestAndOnlyTrustedLiteralsGoInAsTheyStand) {
  Markup row = element("td", Markup::text("<b>"));
  row += element("td", Markup::trusted("<b>1</b>"));
  EXPECT_EQ(element("tr", {{"class", "alerta"}}, row).str(),
            "<tr class=\"alerta\"><td>&lt;b&gt;</td><td><b>1</b></td></tr>");
  EXPECT_EQ(void_element("input", {{"name", "q"}, {"value", "a\"b"}}).str(),
            "<input name=\"q\" value=\"a&quot;b\">");
}

// A link holds a path of the console; a value from a PC is a query
// parameter, percent-encoded, and a URL attribute given anything else
// leads nowhere.
TEST(Html, LinksStayInsideTheConsole) {
  LocalUrl url("/equipo");
  // The ampersand, equals sign, quotes, space and both UTF-8 bytes of ñ are percent-encoded, so
  // the value cannot start another parameter.
  url.query("uuid", "4C4C4544-0042&x=\"1\" ñ");
  EXPECT_EQ(url.str(), "/equipo?uuid=4C4C4544-0042%26x%3D%221%22%20%C3%B1");
  EXPECT_EQ(element("a", {{"href", url}}, Markup::text("ver")).str(),
            "<a href=\"/equipo?uuid=4C4C4544-0042%26x%3D%221%22%20%C3%B1\">"
            "ver</a>");
  struct Case {
    const char* value;
    const char* written;
  };
  // A scheme in any letter case, a start of // or /\, and the empty value all become #. A console
  // path keeps its query, with only the quote escaped.
  const Case cases[] = {
      {"javascript:alert(1)", "#"},
      {"JaVaScRiPt:alert(1)", "#"},
      {"https://evil.example/", "#"},
      {"//evil.example/", "#"},
      {"/\\evil.example/", "#"},
      {"", "#"},
      {"/software?q=a\"b", "/software?q=a&quot;b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(element("a", {{"href", c.value}}, Markup()).str(),
              std::string("<a href=\"") + c.written + "\"></a>");
    EXPECT_EQ(void_element("img", {{"src", c.value}}).str(),
              std::string("<img src=\"") + c.written + "\">");
    EXPECT_EQ(element("form", {{"action", c.value}}, Markup()).str(),
              std::string("<form action=\"") + c.written + "\"></form>");
  }
  // LocalUrl on its own turns a path starting with // into /.
  EXPECT_EQ(LocalUrl("//evil.example").str(), "/");
}

}  // namespace
}  // namespace quilmor::console
