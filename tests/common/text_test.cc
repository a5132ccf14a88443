#include "common/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/unicode_case_tables.h"
#include "support/icu_reference.h"
#include "support/hex_text.h"

namespace quilmor {
namespace {

using namespace std::string_literals;

// UTF-8 of code points written as a U"..." literal, so that the cases below
// read as text and do not depend on the compiler's narrow character set.
// ICU encodes them, not the code under test.
std::string utf8(std::u32string_view code_points) {
  return testing::icu_utf8(code_points);
}

std::string utf8(char32_t cp) { return utf8(std::u32string_view(&cp, 1)); }

std::string hex(std::string_view bytes) { return testing::spaced_hex(bytes); }

std::string code_point_name(char32_t cp) {
  char buffer[12];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(cp));
  return buffer;
}

bool is_surrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// --- trim -----------------------------------------------------------------

constexpr char32_t kWhiteSpace[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

TEST(TextTrim, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  for (const char32_t ws : kWhiteSpace) {
    SCOPED_TRACE(code_point_name(ws));
    const std::string w = utf8(ws);
    EXPECT_EQ(trim(w), "");
    EXPECT_EQ(trim(w + "x" + w + w), "x");
    EXPECT_EQ(trim(w + "a" + w + "b" + w), "a" + w + "b");
  }
}

TEST(TextTrim, KeepsCharactersWithoutTheWhiteSpaceProperty) {
  // Zero-width space, zero-width (no-break) joiners, BOM, Mongolian vowel
  // separator (white space only before Unicode 6.3), soft hyphen, NUL.
  for (const char32_t cp : {0x200Bu, 0x200Cu, 0x200Du, 0xFEFFu, 0x180Eu,
                            0x00ADu, 0x2060u, 0x0000u}) {
    SCOPED_TRACE(code_point_name(cp));
    const std::string c = utf8(cp);
    EXPECT_EQ(trim(" " + c + " "), c);
    EXPECT_EQ(trim(c + "x" + c), c + "x" + c);
  }
}

TEST(TextTrim, InvalidBytesStopTheTrim) {
  EXPECT_EQ(trim(" \xFF "), "\xFF");
  EXPECT_EQ(trim("\x80 x \xC2"), "\x80 x \xC2");
  // A lone continuation byte of NO-BREAK SPACE (C2 A0) is not a space.
  EXPECT_EQ(trim("x\xA0"), "x\xA0");
  EXPECT_EQ(trim("\xA0x"), "\xA0x");
}

TEST(TextTrim, WhiteSpacePropertyMatchesIcuForEveryCodePoint) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const bool icu = u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
    if (is_white_space(cp) != icu) {
      ADD_FAILURE() << code_point_name(cp) << ": ICU says " << icu;
    }
  }
}

// --- to_lower / to_upper -------------------------------------------------

struct CaseCase {
  std::u32string_view original;
  std::u32string_view lower;
  std::u32string_view upper;
};

std::ostream& operator<<(std::ostream& os, const CaseCase& c) {
  os << '"' << utf8(c.original) << "\" (";
  for (const char32_t cp : c.original) os << code_point_name(cp) << ' ';
  return os << ')';
}

class TextCaseMapping : public ::testing::TestWithParam<CaseCase> {};

TEST_P(TextCaseMapping, MapsFully) {
  const CaseCase& c = GetParam();
  EXPECT_EQ(to_lower(utf8(c.original)), utf8(c.lower));
  EXPECT_EQ(to_upper(utf8(c.original)), utf8(c.upper));
}

INSTANTIATE_TEST_SUITE_P(
    TextCase, TextCaseMapping,
    ::testing::Values(
        CaseCase{U"", U"", U""},
        CaseCase{U"Hello, World 123!", U"hello, world 123!",
                 U"HELLO, WORLD 123!"},
        CaseCase{U"@[`{", U"@[`{", U"@[`{"},
        // Latin-1: the multiplication and division signs are not letters;
        // ÿ upper-cases outside Latin-1, µ to Greek.
        CaseCase{U"ÀÖØÞ×÷àöøþ", U"àöøþ×÷àöøþ", U"ÀÖØÞ×÷ÀÖØÞ"},
        CaseCase{U"ÿ", U"ÿ", U"\u0178"}, CaseCase{U"µ", U"µ", U"\u039C"},
        // Sharp s expands; capital sharp s lower-cases to it.
        CaseCase{U"Straße", U"straße", U"STRASSE"},
        CaseCase{U"\u1E9E", U"ß", U"\u1E9E"},
        // Capital I with dot: lower-cases to i + COMBINING DOT ABOVE
        // without a Turkish locale; dotless i upper-cases to I.
        CaseCase{U"\u0130", U"i\u0307", U"\u0130"},
        CaseCase{U"\u0131", U"\u0131", U"I"}, CaseCase{U"iI", U"ii", U"II"},
        // ŉ expands to apostrophe + N; ǰ to J + caron.
        CaseCase{U"\u0149", U"\u0149", U"\u02BCN"},
        CaseCase{U"\u01F0", U"\u01F0", U"J\u030C"},
        // Titlecase digraphs map to their lower and upper forms.
        CaseCase{U"\u01C5", U"\u01C6", U"\u01C4"},
        CaseCase{U"\u01C8", U"\u01C9", U"\u01C7"},
        CaseCase{U"\u01CB", U"\u01CC", U"\u01CA"},
        CaseCase{U"\u01F2", U"\u01F3", U"\u01F1"},
        CaseCase{U"\u01C4\u01C6\u01CA", U"\u01C6\u01C6\u01CC",
                 U"\u01C4\u01C4\u01CA"},
        // Greek. Final sigma is not applied: Σ lower-cases to σ at the end
        // of a word too, and ς upper-cases to Σ.
        CaseCase{U"\u039F\u0394\u039F\u03A3", U"\u03BF\u03B4\u03BF\u03C3",
                 U"\u039F\u0394\u039F\u03A3"},
        CaseCase{U"Σίσυφος", U"σίσυφος", U"ΣΊΣΥΦΟΣ"},
        CaseCase{U"\u03C2", U"\u03C2", U"\u03A3"},
        CaseCase{U"\u0390", U"\u0390", U"\u0399\u0308\u0301"},
        CaseCase{U"\u1FB3", U"\u1FB3", U"\u0391\u0399"},
        CaseCase{U"\u1FBC", U"\u1FB3", U"\u0391\u0399"},
        CaseCase{U"\u1F88", U"\u1F80", U"\u1F08\u0399"},
        CaseCase{U"\u0345", U"\u0345", U"\u0399"},
        CaseCase{U"\u03F4", U"\u03B8", U"\u03F4"},
        // Symbols that are letters: Kelvin sign and Ohm sign lower-case to
        // k and ω, which upper-case to K and Ω, not back.
        CaseCase{U"\u212A", U"k", U"\u212A"},
        CaseCase{U"\u2126", U"ω", U"\u2126"},
        CaseCase{U"\u212B", U"å", U"\u212B"},
        // A change of UTF-8 length: Ⱥ (2 bytes) and ⱥ (3 bytes).
        CaseCase{U"\u023A\u2C65", U"\u2C65\u2C65", U"\u023A\u023A"},
        // Ligatures and Armenian ech-yiwn expand when upper-cased.
        CaseCase{U"\uFB03", U"\uFB03", U"FFI"},
        CaseCase{U"\uFB05", U"\uFB05", U"ST"},
        CaseCase{U"\u0587", U"\u0587", U"\u0535\u0552"},
        // Cyrillic, Georgian (Mtavruli since Unicode 11), Cherokee (small
        // letters added later than the capitals).
        CaseCase{U"Привет", U"привет", U"ПРИВЕТ"},
        CaseCase{U"\u10D0", U"\u10D0", U"\u1C90"},
        CaseCase{U"\u1C90", U"\u10D0", U"\u1C90"},
        CaseCase{U"\u13A0", U"\uAB70", U"\u13A0"},
        CaseCase{U"\uAB70", U"\uAB70", U"\u13A0"},
        CaseCase{U"\u13F8", U"\u13F8", U"\u13F0"},
        // Four-byte letters: Deseret, Osage, Adlam.
        CaseCase{U"\U00010400\U00010428", U"\U00010428\U00010428",
                 U"\U00010400\U00010400"},
        CaseCase{U"\U000104B0", U"\U000104D8", U"\U000104B0"},
        CaseCase{U"\U0001E922", U"\U0001E922", U"\U0001E900"},
        // Caseless: CJK, digits, emoji.
        CaseCase{U"中文 ١٢٣ \U0001F600", U"中文 ١٢٣ \U0001F600",
                 U"中文 ١٢٣ \U0001F600"}));

TEST(TextCase, InvalidBytesPassThroughUnchanged) {
  struct Case {
    std::string input;
    std::string lower;
    std::string upper;
  };
  const Case kCases[] = {
      {"A\xFF"
       "b",
       "a\xFF"
       "b",
       "A\xFF"
       "B"},
      {"\xC3", "\xC3", "\xC3"},  // truncated at the end
      // Truncated sequences followed by É and ä: mapping goes on after them.
      {"\xC3(\xC3\x89", "\xC3(\xC3\xA9", "\xC3(\xC3\x89"},
      {"\xE2\x82\xC3\xA4", "\xE2\x82\xC3\xA4", "\xE2\x82\xC3\x84"},
      {"\xC0\xC1\x80z", "\xC0\xC1\x80z", "\xC0\xC1\x80Z"},  // overlong, stray
      {"\xED\xA0\x80"
       "a",
       "\xED\xA0\x80"
       "a",
       "\xED\xA0\x80"
       "A"},  // surrogate
      {"\xF4\x90\x80\x80"
       "a",
       "\xF4\x90\x80\x80"
       "a",
       "\xF4\x90\x80\x80"
       "A"},                                             // above U+10FFFF
      {"\xE0\x80\x80", "\xE0\x80\x80", "\xE0\x80\x80"},  // overlong NUL
      {"a\0B"s, "a\0b"s, "A\0B"s},  // NUL is an ordinary character
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(hex(c.input));
    EXPECT_EQ(hex(to_lower(c.input)), hex(c.lower));
    EXPECT_EQ(hex(to_upper(c.input)), hex(c.upper));
  }
}

using testing::icu_case;

std::string describe(std::string_view text) {
  std::string out = "\"" + std::string(text) + "\" ( " + hex(text) + ")";
  return out;
}

TEST(TextCaseOracle, TablesAreFromIcusUnicodeVersion) {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  const std::string icu = std::to_string(version[0]) + "." +
                          std::to_string(version[1]) + "." +
                          std::to_string(version[2]);
  EXPECT_EQ(case_tables::unicode_version(), icu)
      << "the case tables and ICU use different Unicode versions; "
         "regenerate the tables with scripts/gen-case-tables from the "
         "matching data";
}

TEST(TextCaseOracle, EveryCodePointMapsLikeIcuRootLocale) {
  for (const bool upper : {false, true}) {
    SCOPED_TRACE(upper ? "to_upper" : "to_lower");
    int mismatches = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
      if (is_surrogate(cp)) continue;
      const std::string input = utf8(cp);
      const std::string ours = upper ? to_upper(input) : to_lower(input);
      const std::string icu = icu_case(cp, upper);
      if (ours != icu && ++mismatches <= 20) {
        ADD_FAILURE() << code_point_name(cp) << ": ours " << describe(ours)
                      << ", ICU " << describe(icu);
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// --- contains ------------------------------------------------------------

TEST(TextContains, ComparesExactBytes) {
  struct Case {
    std::string text;
    std::string fragment;
    bool expected;
  };
  const Case kCases[] = {
      {"Windows 11 Pro", "11 Pro", true},
      {"Windows 11 Pro", "windows", false},  // case-sensitive
      {"Windows", "Windows 11", false},      // longer than the text
      {"", "", true},                        // the empty fragment is in
      {"abc", "", true},                     //   every text
      {"", "a", false},
      {"aab", "ab", true},  // retries after a partial match
      {utf8(U"Café"), utf8(U"é"), true},
      {utf8(U"Cafe\u0301"), utf8(U"é"), false},  // no normalisation
      {"a\0b"s, "\0"s, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(hex(c.text) + "/ " + hex(c.fragment));
    EXPECT_EQ(contains(c.text, c.fragment), c.expected);
  }
}

TEST(TextContains, CaseInsensitiveByLowerCasingBothSides) {
  EXPECT_TRUE(contains(to_lower("Antivirus STATE: Enabled"),
                       to_lower("state: ENABLED")));
  EXPECT_TRUE(
      contains(to_lower(utf8(U"ÉTAT: ACTIVÉ")), to_lower(utf8(U"activé"))));
  EXPECT_TRUE(contains(to_upper(utf8(U"Straße")), to_upper("STRASSE")));
}

// --- lines ---------------------------------------------------------------

TEST(TextLines, SplitsOnLineFeed) {
  using Lines = std::vector<std::string>;
  const std::pair<std::string, Lines> kCases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},              // no empty piece after final LF
      {"a\nb", {"a", "b"}},        // last line without LF
      {"a\r\nb\r\n", {"a", "b"}},  // CR before LF dropped
      {"a\r\nb", {"a", "b"}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"a\n\nb\n", {"a", "", "b"}},  // inner empty lines kept
      {"a\rb", {"a\rb"}},            // lone CR kept
      {"a\r", {"a\r"}},              // CR at the end, no LF
      {"a\r\r\n", {"a\r"}},          // only one CR dropped
      {"\r\r\n\r", {"\r", "\r"}},
      {" x \n", {" x "}},  // no trimming
  };
  for (const auto& [text, expected] : kCases) {
    SCOPED_TRACE(hex(text));
    EXPECT_EQ(lines(text), expected);
  }
}

// --- split_at_first ------------------------------------------------------

TEST(TextSplitAtFirst, SplitsAroundTheFirstSeparator) {
  using Halves = std::optional<std::pair<std::string, std::string>>;
  const std::pair<std::string, Halves> kCases[] = {
      {"key=value", Halves{{"key", "value"}}},
      {"a=b=c", Halves{{"a", "b=c"}}},
      {"=x", Halves{{"", "x"}}},
      {"x=", Halves{{"x", ""}}},
      {"=", Halves{{"", ""}}},
      {" k = v ", Halves{{" k ", " v "}}},
      {utf8(U"clé=été"), Halves{{utf8(U"clé"), utf8(U"été")}}},
      {"none", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(split_at_first(text, '='), expected);
  }
}

// --- replace_all ---------------------------------------------------------

TEST(TextReplaceAll, ReplacesNonOverlappingFromTheLeft) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  };
  const Case kCases[] = {
      {"a-b-c", "-", "+", "a+b+c"},
      {"aaa", "aa", "b", "ba"},  // leftmost, no overlap
      {"aaaa", "aa", "b", "bb"},
      {"abab", "ab", "", ""},
      {"a.b", ".", "..", "a..b"},  // the replacement is not rescanned
      {"aa", "a", "aa", "aaaa"},
      {"abc", "", "x", "abc"},  // empty `from`: unchanged
      {"", "", "x", ""},
      {"", "a", "b", ""},
      {"abc", "abcd", "x", "abc"},
      {"xyz", "xyz", "", ""},
      {"C:\\\\Windows\\\\", "\\\\", "\\", "C:\\Windows\\"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.from + " / " + c.to);
    EXPECT_EQ(replace_all(c.text, c.from, c.to), c.expected);
  }
}

// --- join ----------------------------------------------------------------

TEST(TextJoin, PutsTheSeparatorBetweenNeighboursOnly) {
  using Parts = std::vector<std::string>;
  struct Case {
    Parts parts;
    const char* separator;
    const char* expected;
  };
  const Case kCases[] = {
      {{}, ", ", ""},
      {{"a"}, ", ", "a"},
      {{"a", "b", "c"}, ", ", "a, b, c"},
      {{"", ""}, "-", "-"},
      {{"", "a", ""}, "-", "-a-"},
      {{"a", "b"}, "", "ab"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(join(c.parts, c.separator), c.expected);
  }
}

TEST(TextJoin, UndoesLinesOfATextWithoutCarriageReturns) {
  const std::string text = "one\n\ntwo\nthree";
  EXPECT_EQ(join(lines(text), "\n"), text);
}

// --- decode_utf8_lossy ---------------------------------------------------

TEST(TextDecodeUtf8Lossy, ReplacesEachMaximalSubpart) {
  const std::string R = utf8(0xFFFD);
  const std::pair<std::string, std::string> kCases[] = {
      {"", ""},
      {utf8(U"plain ASCII, é, €, \U0001F600"),
       utf8(U"plain ASCII, é, €, \U0001F600")},
      {R, R},  // an existing U+FFFD is kept as it is
      {"a\0b"s, "a\0b"s},
      // The worked example of the Unicode standard: a truncated 4-byte
      // sequence, a truncated 3-byte one and a lone lead byte are one U+FFFD
      // each; every stray continuation byte is one.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      // Truncated sequences.
      {"\xC3", R},
      {"\xC3(", R + "("},
      {"\xE2\x82", R},
      {"\xE2\x82\xE2\x82\xAC", R + utf8(U"€")},
      {"\xF0\x9F\x98", R},
      {"\xF0\x9F\x98"
       "A",
       R + "A"},
      {"\xF0\x9F", R},
      // Stray continuation bytes.
      {"\x80", R},
      {"\xBF\xBF", R + R},
      {"\x80\x80\x80\x80\x80", R + R + R + R + R},
      // Overlong forms: the lead byte is no prefix of any valid sequence,
      // or the second byte is out of range for it.
      {"\xC0\xAF", R + R},
      {"\xC1\xBF", R + R},
      {"\xE0\x80\xAF", R + R + R},
      {"\xE0\x9F\xBF", R + R + R},
      {"\xF0\x80\x80\xAF", R + R + R + R},
      {"\xF0\x8F\xBF\xBF", R + R + R + R},
      // Surrogates, encoded as three bytes.
      {"\xED\xA0\x80", R + R + R},
      {"\xED\xBF\xBF", R + R + R},
      {"\xED\x9F\xBF", utf8(0xD7FF)},  // the last one before them
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xF4\x8F\xBF\xBF", utf8(0x10FFFF)},
      {"\xF5\x80\x80\x80", R + R + R + R},
      {"\xF8\x88\x80\x80\x80", R + R + R + R + R},
      // Bytes that never occur in UTF-8.
      {"\xFE\xFF", R + R},
      {"x\xFFy", "x" + R + "y"},
  };
  for (const auto& [input, expected] : kCases) {
    SCOPED_TRACE(hex(input));
    EXPECT_EQ(hex(decode_utf8_lossy(input)), hex(expected));
  }
}

TEST(TextDecodeUtf8Lossy, KeepsEveryValidCodePoint) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (is_surrogate(cp)) continue;
    const std::string bytes = utf8(cp);
    if (decode_utf8_lossy(bytes) != bytes || !is_valid_utf8(bytes)) {
      ADD_FAILURE() << code_point_name(cp);
    }
  }
}

// ICU's conversion with substitution follows the same maximal subpart
// practice; compare on every sequence of up to four bytes built from the
// bytes at the edges of the UTF-8 ranges.
std::string icu_lossy(std::string_view bytes) {
  UChar units[16];
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units, 16, &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr,
                       &status);
  char out[64];
  int32_t out_length = 0;
  if (U_SUCCESS(status)) {
    u_strToUTF8(out, sizeof out, &out_length, units, length, &status);
  }
  if (U_FAILURE(status)) return "<ICU error>";
  return std::string(out, static_cast<std::size_t>(out_length));
}

TEST(TextDecodeUtf8Lossy, MatchesIcuOnShortSequences) {
  constexpr unsigned char kEdges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                      0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                                      0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1,
                                      0xF3, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> inputs = {""};
  int mismatches = 0;
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const std::string& prefix : inputs) {
      for (const unsigned char b : kEdges) {
        longer.push_back(prefix + static_cast<char>(b));
      }
    }
    inputs = std::move(longer);
    for (const std::string& input : inputs) {
      const std::string ours = decode_utf8_lossy(input);
      const std::string icu = icu_lossy(input);
      if (ours != icu && ++mismatches <= 20) {
        ADD_FAILURE() << hex(input) << ": ours " << hex(ours) << ", ICU "
                      << hex(icu);
      }
      if (!is_valid_utf8(ours)) ADD_FAILURE() << hex(input) << " invalid";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(TextIsValidUtf8, AgreesWithLossyDecoding) {
  // Every two-byte input: valid exactly when decoding changes nothing.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string input{static_cast<char>(a), static_cast<char>(b)};
      if (is_valid_utf8(input) != (decode_utf8_lossy(input) == input)) {
        ADD_FAILURE() << hex(input);
      }
    }
  }
}

TEST(TextEscapeControlCharacters, ShowsEveryControlAndNothingElse) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, C:\\ProgramData\\x\\n",
       "plain text, C:\\ProgramData\\x\\n"},
      {"a\nb\r\n", "a\\x0ab\\x0d\\x0a"},
      {"\x1b[31mrojo\x1b[0m", "\\x1b[31mrojo\\x1b[0m"},
      {"\0\x01\x1f\x20\x7e\x7f"s, "\\x00\\x01\\x1f ~\\x7f"},
      {"tab\there", "tab\\x09here"},
      // C1 controls, and the characters on either side of them.
      {"\xc2\x80|\xc2\x85|\xc2\x9b|\xc2\x9f|\xc2\xa0|~",
       "\\u0080|\\u0085|\\u009b|\\u009f|\xc2\xa0|~"},
      {"ÑANDÚ ✓ 😀 \u2028", "ÑANDÚ ✓ 😀 \u2028"},
      // Invalid UTF-8: each byte of the bad sequence.
      {"a\x9b"
       "b\xff\xc3",
       "a\\x9bb\\xff\\xc3"},
      {"\xe2\x82", "\\xe2\\x82"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(escape_control_characters(text), shown) << text;
  }
}

}  // namespace
}  // namespace quilmor
