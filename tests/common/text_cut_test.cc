#include "common/text_cut.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "support/hex_text.h"

namespace quilmor {
namespace {

// "a", "é" (2 bytes), "€" (3 bytes), "😀" (4 bytes), "b": 5 characters,
// 11 bytes, a character boundary after bytes 0, 1, 3, 6, 10 and 11.
const std::string kMixed =
    "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
    "b";
const std::string kMark(kCutMark);

std::string hex(std::string_view bytes) { return testing::spaced_hex(bytes); }

constexpr std::size_t kAny = TextLimit{}.characters;

// Where the character after the one that starts at `at` begins (the end
// of `text` at most).
std::size_t next_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  std::size_t next = at + 1;
  while (next < text.size() &&
         (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
    ++next;
  }
  return next;
}

struct CutCase {
  std::string text;
  TextLimit limit;
  std::string expected;
};

TEST(TextCut, KeepsWholeCharactersAndEndsWithTheMark) {
  const std::vector<CutCase> cases = {
      // Within both limits: unchanged, no mark.
      {"", {0, 0}, ""},
      {"abc", {3, 3}, "abc"},
      {kMixed, {5, 11}, kMixed},
      // Over the character limit: the mark takes the last character.
      {"abcdef", {4, kAny}, "abc" + kMark},
      {kMixed, {4, kAny}, "a\xC3\xA9\xE2\x82\xAC" + kMark},
      {kMixed, {2, kAny}, "a" + kMark},
      {kMixed, {1, kAny}, kMark},
      // Over the byte limit: the mark takes three bytes, and the cut goes
      // back to the last character boundary, never into a sequence.
      {kMixed, {kAny, 10}, "a\xC3\xA9\xE2\x82\xAC" + kMark},  // keeps 6 of 7
      {kMixed, {kAny, 9}, "a\xC3\xA9\xE2\x82\xAC" + kMark},
      {kMixed, {kAny, 8}, "a\xC3\xA9" + kMark},  // keeps 3 of 5
      {kMixed, {kAny, 6}, "a\xC3\xA9" + kMark},
      {kMixed, {kAny, 5}, "a" + kMark},  // keeps 1 of 2
      {kMixed, {kAny, 4}, "a" + kMark},
      {kMixed, {kAny, 3}, kMark},
      // Both limits: the tighter one decides.
      {kMixed, {3, 8}, "a\xC3\xA9" + kMark},
      {kMixed, {4, 8}, "a\xC3\xA9" + kMark},
      // No room for the mark itself.
      {kMixed, {0, kAny}, ""},
      {kMixed, {kAny, 2}, ""},
      // Invalid bytes count as characters of their own and are never
      // joined to the character after them.
      {"\xFF\xFE"
       "abc",
       {3, kAny},
       "\xFF\xFE" + kMark},
  };
  for (const CutCase& c : cases) {
    EXPECT_EQ(hex(cut_text(c.text, c.limit)), hex(c.expected))
        << "text " << hex(c.text) << " limit " << c.limit.characters << " / "
        << c.limit.bytes;
  }
}

TEST(TextCut, CountsCodePoints) {
  EXPECT_EQ(count_characters(""), 0u);
  EXPECT_EQ(count_characters(kMixed), 5u);
  EXPECT_EQ(count_characters(kMark), 1u);
  EXPECT_EQ(count_characters("\xFF\xFE"), 2u);
}

// Every start of every text of a small alphabet of 1- to 4-byte
// characters, under every pair of small limits: the result is within both
// limits, valid UTF-8, and either the text itself or a start of it that
// ends where a character begins, followed by the mark.
TEST(TextCut, EveryCutIsWithinItsLimitsAndValid) {
  const std::vector<std::string> alphabet = {"x", "\xC3\xB1", "\xE2\x82\xAC",
                                             "\xF0\x9F\x98\x80"};
  std::vector<std::string> texts = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const std::string& text : texts) {
      if (count_characters(text) != static_cast<std::size_t>(length - 1)) {
        continue;
      }
      for (const std::string& c : alphabet) longer.push_back(text + c);
    }
    texts.insert(texts.end(), longer.begin(), longer.end());
  }
  for (const std::string& text : texts) {
    for (std::size_t chars = 0; chars <= 6; ++chars) {
      for (std::size_t bytes = 0; bytes <= 18; ++bytes) {
        const std::string cut = cut_text(text, {chars, bytes});
        SCOPED_TRACE(hex(text) + "-> " + hex(cut));
        ASSERT_TRUE(is_valid_utf8(cut));
        const bool fits =
            count_characters(text) <= chars && text.size() <= bytes;
        if (fits) {
          ASSERT_EQ(cut, text);
          continue;
        }
        ASSERT_LE(count_characters(cut), chars);
        ASSERT_LE(cut.size(), bytes);
        if (cut.empty()) {
          ASSERT_TRUE(chars < 1 || bytes < kCutMark.size());
          continue;
        }
        ASSERT_TRUE(cut.ends_with(kCutMark));
        const std::string kept = cut.substr(0, cut.size() - kCutMark.size());
        ASSERT_TRUE(text.starts_with(kept));
        // The longest such start: one more character would not fit.
        const std::size_t next = next_boundary(text, kept.size());
        const std::string longer = text.substr(0, next) + kMark;
        ASSERT_TRUE(count_characters(longer) > chars || longer.size() > bytes);
      }
    }
  }
}

// A name of 70,000 characters cut for a column of 64: 63 characters and
// the mark, the 63rd a three-byte one that a cut by bytes would split.
TEST(TextCut, LongNameForAShortColumn) {
  std::string name(62, 'n');
  name += "\xE2\x82\xAC";                               // €
  for (int i = 63; i < 70000; ++i) name += "\xC3\xB1";  // ñ
  ASSERT_EQ(count_characters(name), 70000u);
  const std::string cut = cut_text(name, {64, kAny});
  EXPECT_EQ(cut, std::string(62, 'n') + "\xE2\x82\xAC" + kMark);
  EXPECT_EQ(count_characters(cut), 64u);
}

}  // namespace
}  // namespace quilmor
