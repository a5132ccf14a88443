/*
 * Tests JsonWriter and format_f32 through tables of inputs and the exact text each must give.
 * Strings and keys escape only what JSON requires. Floats print in a positional or scientific form
 * chosen by decimal exponent, and 64-bit integers print exactly. Each layout case builds one
 * document in pretty and compact form, and the two texts must parse to equal values with
 * nlohmann::json.
 */
#include "report/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace quilmor {
namespace {

// Writes one string as a whole compact document and returns the resulting text.
std::string compact_string(std::string_view text) {
  JsonWriter w(JsonLayout::kCompact);
  w.string(text);
  return w.take();
}

// One row of the escape table: a label for failures, the raw input and the quoted output expected.
struct EscapeCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(JsonWriterEscape, WritesOnlyTheRequiredEscapes) {
  using namespace std::string_literals;
  // The s suffix makes a std::string that keeps the embedded NUL; a plain literal would stop at
  // it.
  const EscapeCase cases[] = {
      {"empty", "", R"("")"},
      {"plain", "abc 123", R"("abc 123")"},
      {"quotation mark", "a\"b", R"("a\"b")"},
      {"reverse solidus", "C:\\Windows\\Temp", R"("C:\\Windows\\Temp")"},
      {"backspace", "\b", R"("\b")"},
      {"tab", "\t", R"("\t")"},
      {"line feed", "\n", R"("\n")"},
      {"form feed", "\f", R"("\f")"},
      {"carriage return", "\r", R"("\r")"},
      {"U+0000 inside text", "a\0b"s, R"("a\u0000b")"},
      {"U+0001", "\x01", R"("\u0001")"},
      {"U+0007 has no short form", "\a", R"("\u0007")"},
      {"U+000B has no short form", "\v", R"("\u000b")"},
      {"U+001B lower-case hex", "\x1b", R"("\u001b")"},
      {"U+001F last control", "\x1f", R"("\u001f")"},
      {"space is not escaped", " ", R"(" ")"},
      {"solidus is not escaped", "a/b", R"("a/b")"},
      {"U+007F is not escaped", "\x7f", "\"\x7f\""},
      {"non-ASCII stays UTF-8", "ñ é ✓", "\"ñ é ✓\""},
      {"mixed", "q\"b\\t\tc\x01", R"("q\"b\\t\tc\u0001")"},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(compact_string(c.input), c.expected) << c.name;
  }
}

// Keys use the same escaping as values, so a key holding a quote, backslash, line feed, escape
// character, solidus and ñ comes out like a string.
TEST(JsonWriterEscape, KeysAreEscapedLikeValues) {
  JsonWriter w(JsonLayout::kCompact);
  w.begin_object();
  w.key("a\"\\\n\x1b/ñ");
  w.null();
  w.end_object();
  EXPECT_EQ(w.text(), "{\"a\\\"\\\\\\n\\u001b/ñ\":null}");
}

struct FloatCase {
  float value;
  const char* expected;
};

// The table expects the shortest digits that read back as the same float. Whole numbers get a
// trailing .0 when positional, which is used for decimal exponents -6 to 12; outside that range
// the form is scientific, with a signed exponent and no .0. Example: 1.0f/3.0f is not exactly one
// third, so eight digits, 0.33333334, name it, while 1e13f has exponent 13 and becomes 1e+13.
// Negative zero keeps its sign, and NaN and the infinities of either sign become null.
TEST(JsonWriterNumber, FloatFormMatchesTable) {
  using limits = std::numeric_limits<float>;
  const FloatCase cases[] = {
      // Positional, decimal exponent -6..12.
      {50.0f, "50.0"},
      {100.0f, "100.0"},
      {37.5f, "37.5"},
      {12.5f, "12.5"},
      {1.0f, "1.0"},
      {0.25f, "0.25"},
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {12.345678f, "12.345678"},
      {16777216.0f, "16777216.0"},
      {0.000001f, "0.000001"},
      {0.0000015f, "0.0000015"},
      {1e12f, "1000000000000.0"},
      {9.999999e12f, "9999999000000.0"},
      // Scientific outside that range.
      {9.5e-7f, "9.5e-7"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {0.00000015f, "1.5e-7"},
      {1e13f, "1e+13"},
      {2.5e20f, "2.5e+20"},
      {limits::max(), "3.4028235e+38"},
      {limits::min(), "1.1754944e-38"},
      {limits::denorm_min(), "1e-45"},
      // Zeros and negatives.
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {-37.5f, "-37.5"},
      {-0.25f, "-0.25"},
      {-0.000001f, "-0.000001"},
      {-1.5e-7f, "-1.5e-7"},
      {-1e13f, "-1e+13"},
      {limits::lowest(), "-3.4028235e+38"},
      {-limits::denorm_min(), "-1e-45"},
      // Not finite.
      {limits::quiet_NaN(), "null"},
      {-limits::quiet_NaN(), "null"},
      {limits::infinity(), "null"},
      {-limits::infinity(), "null"},
  };
  for (const FloatCase& c : cases) {
    EXPECT_EQ(format_f32(c.value), c.expected) << "expected " << c.expected;
  }
}

// f32 inside a writer uses the same form, so a non-finite value becomes a null array element.
TEST(JsonWriterNumber, FloatValueUsesTheFloatForm) {
  JsonWriter w(JsonLayout::kCompact);
  w.begin_array();
  w.f32(50.0f);
  w.f32(std::numeric_limits<float>::quiet_NaN());
  w.f32(1e13f);
  w.end_array();
  EXPECT_EQ(w.text(), "[50.0,null,1e+13]");
}

// Both ends of the unsigned and signed 64-bit ranges must print exactly, including the signed
// minimum, whose magnitude has no positive int64 value.
TEST(JsonWriterNumber, IntegersAreExact) {
  JsonWriter w(JsonLayout::kCompact);
  w.begin_array();
  w.u64(0);
  w.u64(std::numeric_limits<std::uint64_t>::max());
  w.i64(0);
  w.i64(-1);
  w.i64(std::numeric_limits<std::int64_t>::min());
  w.i64(std::numeric_limits<std::int64_t>::max());
  w.end_array();
  EXPECT_EQ(w.text(),
            "[0,18446744073709551615,0,-1,-9223372036854775808,"
            "9223372036854775807]");
}

// One document described once as a build function, with the text it must give in each layout.
struct LayoutCase {
  const char* name;
  std::function<void(JsonWriter&)> build;
  std::string pretty;
  std::string compact;
};

// Pretty output indents by two spaces per level, puts a space after each colon and puts each
// element on its own line. It writes empty containers as {} or [] in place and ends without a line
// feed. Compact output has no white space outside strings.
TEST(JsonWriterLayout, PrettyAndCompactTables) {
  const LayoutCase cases[] = {
      {"empty object",
       [](JsonWriter& w) {
         w.begin_object();
         w.end_object();
       },
       "{}", "{}"},
      {"empty array",
       [](JsonWriter& w) {
         w.begin_array();
         w.end_array();
       },
       "[]", "[]"},
      {"scalars",
       [](JsonWriter& w) {
         w.begin_object();
         w.key("s");
         w.string("x y");
         w.key("u");
         w.u64(7);
         w.key("i");
         w.i64(-2);
         w.key("f");
         w.f32(0.5f);
         w.key("t");
         w.boolean(true);
         w.key("b");
         w.boolean(false);
         w.key("n");
         w.null();
         w.end_object();
       },
       "{\n"
       "  \"s\": \"x y\",\n"
       "  \"u\": 7,\n"
       "  \"i\": -2,\n"
       "  \"f\": 0.5,\n"
       "  \"t\": true,\n"
       "  \"b\": false,\n"
       "  \"n\": null\n"
       "}",
       R"({"s":"x y","u":7,"i":-2,"f":0.5,"t":true,"b":false,"n":null})"},
      {"empty members followed by more members",
       [](JsonWriter& w) {
         // Checks that a comma and line break follow an empty array or object when more members
         // come after it.
         w.begin_object();
         w.key("gpu");
         w.begin_array();
         w.end_array();
         w.key("o");
         w.begin_object();
         w.end_object();
         w.key("last");
         w.u64(1);
         w.end_object();
       },
       "{\n"
       "  \"gpu\": [],\n"
       "  \"o\": {},\n"
       "  \"last\": 1\n"
       "}",
       R"({"gpu":[],"o":{},"last":1})"},
      {"nested objects and arrays",
       [](JsonWriter& w) {
         w.begin_object();
         w.key("ip_addresses");
         w.begin_array();
         w.string("10.0.0.5");
         w.string("fe80::1");
         w.end_array();
         w.key("outer");
         w.begin_object();
         w.key("inner");
         w.begin_array();
         w.begin_object();
         w.key("k");
         w.u64(1);
         w.end_object();
         w.begin_object();
         w.end_object();
         w.begin_array();
         w.end_array();
         w.end_array();
         w.end_object();
         w.end_object();
       },
       "{\n"
       "  \"ip_addresses\": [\n"
       "    \"10.0.0.5\",\n"
       "    \"fe80::1\"\n"
       "  ],\n"
       "  \"outer\": {\n"
       "    \"inner\": [\n"
       "      {\n"
       "        \"k\": 1\n"
       "      },\n"
       "      {},\n"
       "      []\n"
       "    ]\n"
       "  }\n"
       "}",
       R"({"ip_addresses":["10.0.0.5","fe80::1"],)"
       R"("outer":{"inner":[{"k":1},{},[]]}})"},
      {"arrays of arrays",
       [](JsonWriter& w) {
         // Nested arrays followed by an empty array and null check commas and indentation three
         // levels deep.
         w.begin_array();
         w.begin_array();
         w.u64(1);
         w.begin_array();
         w.u64(2);
         w.end_array();
         w.end_array();
         w.begin_array();
         w.end_array();
         w.null();
         w.end_array();
       },
       "[\n"
       "  [\n"
       "    1,\n"
       "    [\n"
       "      2\n"
       "    ]\n"
       "  ],\n"
       "  [],\n"
       "  null\n"
       "]",
       "[[1,[2]],[],null]"},
  };
  for (const LayoutCase& c : cases) {
    JsonWriter pretty(JsonLayout::kPretty);
    c.build(pretty);
    EXPECT_EQ(pretty.text(), c.pretty) << c.name;

    JsonWriter compact(JsonLayout::kCompact);
    c.build(compact);
    EXPECT_EQ(compact.text(), c.compact) << c.name;

    // Parsing both texts must give equal values, so layout never changes content.
    EXPECT_EQ(nlohmann::json::parse(pretty.text()),
              nlohmann::json::parse(compact.text()))
        << c.name;
  }
}

}  // namespace
}  // namespace quilmor
