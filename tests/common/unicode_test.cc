/*
 * Checks the UTF-8 and UTF-16 conversions against a hand-written table and a few edge cases. For
 * each table entry, both encoders must produce the exact bytes or units, and the UTF-8 decoder
 * must read back one whole character. Both whole-string converters must also map each form to the
 * other. Further tests cover how unpaired surrogates are reported and replaced, how byte order
 * marks are recognised, and how raw bytes are split into little-endian UTF-16 units.
 */
#include "common/unicode.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quilmor {
namespace {

using namespace std::string_literals;

// Known encodings, written out by hand: the first and last code point of
// each UTF-8 length, the edges of the surrogate range and of the planes.
struct Encoding {
  char32_t code_point;
  std::string_view utf8;
  std::u16string_view utf16;
};

// The first entry gives explicit lengths because a view built from a literal alone stops at the
// NUL and would be empty.
constexpr Encoding kEncodings[] = {
    {0x0000, {"\x00", 1}, {u"\u0000", 1}},
    {0x0041, "\x41", u"\u0041"},
    {0x007F, "\x7F", u"\u007F"},
    {0x0080, "\xC2\x80", u"\u0080"},
    {0x00E9, "\xC3\xA9", u"\u00E9"},
    {0x07FF, "\xDF\xBF", u"\u07FF"},
    {0x0800, "\xE0\xA0\x80", u"\u0800"},
    {0x20AC, "\xE2\x82\xAC", u"\u20AC"},
    {0xD7FF, "\xED\x9F\xBF", u"\uD7FF"},
    {0xE000, "\xEE\x80\x80", u"\uE000"},
    {0xFEFF, "\xEF\xBB\xBF", u"\uFEFF"},
    {0xFFFD, "\xEF\xBF\xBD", u"\uFFFD"},
    {0xFFFF, "\xEF\xBF\xBF", u"\uFFFF"},
    {0x10000, "\xF0\x90\x80\x80", u"\xD800\xDC00"},
    {0x1F600, "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
    {0x10FFFF, "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
};

TEST(Unicode, EncodesAndDecodesKnownCharacters) {
  for (const Encoding& e : kEncodings) {
    // Tags any failure inside the loop with the entry's code point.
    SCOPED_TRACE(static_cast<unsigned>(e.code_point));
    std::string utf8;
    append_utf8(utf8, e.code_point);
    EXPECT_EQ(utf8, e.utf8);
    std::u16string utf16;
    append_utf16(utf16, e.code_point);
    EXPECT_EQ(utf16, e.utf16);

    // Decoding starts at offset 0 and must consume exactly the entry's bytes, so each entry holds
    // a single character.
    const Utf8Char decoded = decode_utf8_char(e.utf8, 0);
    EXPECT_TRUE(decoded.valid);
    EXPECT_EQ(decoded.code_point, e.code_point);
    EXPECT_EQ(decoded.length, e.utf8.size());
    EXPECT_EQ(utf8_to_utf16(e.utf8), e.utf16);
    EXPECT_EQ(utf16_to_utf8(e.utf16), std::string(e.utf8));
  }
}

TEST(Unicode, Utf16ToUtf8NamesTheFirstUnpairedSurrogate) {
  struct Case {
    std::u16string units;
    std::size_t bad_at;
    std::string lossy;
  };
  // R is the UTF-8 form of U+FFFD from the table above; the lossy conversion puts one R in place
  // of each bad unit.
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {u"\xD800"s, 0, R},
      {u"ab\xDC00"s, 2, "ab" + R},
      {u"a\xD83D\xDE00\xD83D"s, 3, "a\xF0\x9F\x98\x80" + R},
      // A low surrogate before its high one pairs with nothing.
      {u"\xDE00\xD83D"s, 0, R + R},
      {u"x\xD800y\xDC00"s, 1, "x" + R + "y" + R},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a match proves the function wrote the index.
    std::size_t bad_at = 99;
    EXPECT_EQ(utf16_to_utf8(c.units, &bad_at), std::nullopt);
    EXPECT_EQ(bad_at, c.bad_at);
    // Streams the expected index so a failing lossy case can be told apart.
    EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.lossy) << c.bad_at;
  }
}

TEST(Unicode, ByteOrderMarks) {
  struct Case {
    std::string bytes;
    ByteOrderMark mark;
  };
  // The s suffix keeps the embedded NULs; without it the string would end at the first NUL.
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", ByteOrderMark::kUtf8},
      {"\xEF\xBB\xBF", ByteOrderMark::kUtf8},
      {"\xFF\xFE{\0"s, ByteOrderMark::kUtf16Le},
      {"\xFE\xFF\0{"s, ByteOrderMark::kUtf16Be},
      {"\xEF\xBB", ByteOrderMark::kNone},  // cut short
      {"\xFF", ByteOrderMark::kNone},
      {"{}", ByteOrderMark::kNone},
      {"", ByteOrderMark::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(byte_order_mark(c.bytes), c.mark);
  }
}

TEST(Unicode, Utf16LeUnitsKeepEveryUnitAndDropAnOddByte) {
  // Bytes pair low-first into units, and a trailing odd byte is dropped, so one byte gives
  // nothing.
  EXPECT_EQ(utf16le_units(""), u"");
  EXPECT_EQ(utf16le_units("A"), u"");
  EXPECT_EQ(utf16le_units("A\0"s), u"A");
  // Eleven bytes give five units, and the last byte is dropped. A lone surrogate and a zero unit
  // pass through unchanged, because no pairing is checked here.
  EXPECT_EQ(utf16le_units("\x3D\xD8\x00\xDE\x00\xD8"
                          "\0\0\xAC\x20\xFF"s),
            u"\xD83D\xDE00\xD800\0\x20AC"s);
  // A mark is a unit like any other: the caller decides what it means.
  EXPECT_EQ(utf16le_units("\xFF\xFE"), u"\uFEFF");
}

}  // namespace
}  // namespace quilmor
