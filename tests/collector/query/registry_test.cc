/*
 * Tests for the registry readers: opening keys with a view-dependent access mask, reading string
 * and dword values, enumerating subkeys and values, rendering values as text, and converting
 * between UTF-16 and UTF-8. ScriptedRegistry stands in for the Registry backend. Each test scripts
 * its answers, open_fake opens one key through open_reg_key, and the reader under test then calls
 * query_value, enum_key or enum_value on that key. The backend logs the buffer and name sizes it
 * is given, so tests can check how the readers size their first request, how they grow on
 * kMoreData, and that they stop on a backend that never ends.
 */
#include "collector/query/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "support/test_text.h"

namespace quilmor {
namespace {

using testing::Bytes;
using testing::utf16le;

// A handle with no state; the backend ignores which key it is given.
class FakeHandle : public RegistryKeyHandle {};

// A registry whose answers each test scripts: query_value by value name,
// enum_key / enum_value by index. Every call is recorded.
class ScriptedRegistry : public Registry {
 public:
  using QueryScript =
      std::function<RegistryQueryResult(std::size_t buffer_size, int call)>;

  // Any other code makes open_key fail with a null handle, which open_reg_key turns into an error.
  std::int32_t open_code = win_error::kSuccess;
  // Scripts keyed by exact value name; a name with no script answers kFileNotFound.
  std::map<std::string, QueryScript> queries;
  std::function<RegistryEnumKeyResult(std::uint32_t index)> keys;
  std::function<RegistryEnumValueResult(std::uint32_t index,
                                        std::size_t data_bytes)>
      values;

  std::vector<std::pair<std::string, std::uint32_t>> opens;  // path, mask
  // One entry per query_value call, in order, holding the buffer size in bytes.
  std::vector<std::size_t> query_buffers;
  // Filled by both enum_key and enum_value, one entry per call.
  std::vector<std::size_t> enum_name_units;
  std::vector<std::size_t> enum_data_bytes;

  // A value stored as is, answering kMoreData like Windows when the buffer
  // is too small.
  void store(const std::string& name, std::uint32_t type, Bytes data) {
    // data.size() is in bytes, so the kMoreData answer tells the reader how many bytes to ask for
    // next. The call number is ignored because a stored value never changes.
    queries[name] = [type, data](std::size_t buffer, int) {
      if (data.size() > buffer) {
        return RegistryQueryResult{win_error::kMoreData, type, {}, data.size()};
      }
      return RegistryQueryResult{win_error::kSuccess, type, data, data.size()};
    };
  }

  RegistryOpenResult open_key(RegistryRoot, std::string_view path,
                              std::uint32_t mask) override {
    opens.emplace_back(std::string(path), mask);
    if (open_code != win_error::kSuccess) return {open_code, nullptr};
    return {win_error::kSuccess, std::make_unique<FakeHandle>()};
  }
  RegistryQueryResult query_value(RegistryKeyHandle&, std::string_view name,
                                  std::size_t buffer_size) override {
    query_buffers.push_back(buffer_size);
    const auto it = queries.find(std::string(name));
    if (it == queries.end()) return {win_error::kFileNotFound, 0, {}, 0};
    // The call number passed on is 1-based and counts every query made on this registry, not only
    // those for this name, because query_buffers has just grown.
    return it->second(buffer_size, static_cast<int>(query_buffers.size()));
  }
  RegistryEnumKeyResult enum_key(RegistryKeyHandle&, std::uint32_t index,
                                 std::size_t name_units) override {
    enum_name_units.push_back(name_units);
    // With no script, enumeration ends at once.
    if (!keys) return {win_error::kNoMoreItems, {}};
    return keys(index);
  }
  RegistryEnumValueResult enum_value(RegistryKeyHandle&, std::uint32_t index,
                                     std::size_t name_units,
                                     std::size_t data_bytes) override {
    enum_name_units.push_back(name_units);
    enum_data_bytes.push_back(data_bytes);
    if (!values) return {win_error::kNoMoreItems, {}, 0, {}, 0};
    return values(index, data_bytes);
  }
};

RegistryKey open_fake(ScriptedRegistry& registry) {
  auto key = open_reg_key(registry, RegistryRoot::kLocalMachine, "SOFTWARE\\X",
                          RegistryView::kNative);
  EXPECT_TRUE(key.ok());
  return std::move(key).value();
}

TEST(RegistryOpen, ViewMasksAndFailureKinds) {
  const std::pair<RegistryView, std::uint32_t> masks[] = {
      {RegistryView::kNative, 0x20019},
      {RegistryView::kView64, 0x20119},
      {RegistryView::kView32, 0x20219},
  };
  for (const auto& [view, mask] : masks) {
    EXPECT_EQ(registry_access_mask(view), mask);
    ScriptedRegistry registry;
    ASSERT_TRUE(
        open_reg_key(registry, RegistryRoot::kCurrentUser, "Software\\A", view)
            .ok());
    // open_reg_key calls the backend once, passing the path without its root and the view's mask
    // unchanged.
    ASSERT_EQ(registry.opens.size(), 1u);
    EXPECT_EQ(registry.opens[0].first, "Software\\A");
    EXPECT_EQ(registry.opens[0].second, mask);
  }

  // Codes other than not-found and access-denied map to kIo. Each message must carry the numeric
  // code and the path with its root spelled out in full.
  const std::pair<std::int32_t, ErrorKind> failures[] = {
      {win_error::kFileNotFound, ErrorKind::kNotFound},
      {win_error::kAccessDenied, ErrorKind::kAccessDenied},
      {1018, ErrorKind::kIo},
  };
  for (const auto& [code, kind] : failures) {
    ScriptedRegistry registry;
    registry.open_code = code;
    auto key = open_reg_key(registry, RegistryRoot::kLocalMachine,
                            "SOFTWARE\\B", RegistryView::kNative);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().kind, kind) << code;
    EXPECT_NE(key.error().message.find(std::to_string(code)), std::string::npos)
        << key.error().message;
    EXPECT_NE(key.error().message.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\B"),
              std::string::npos)
        << key.error().message;
  }
}

struct StringCase {
  const char* label;
  std::uint32_t kind;
  Bytes data;
  std::optional<std::string> text;
};

TEST(RegistryString, DecodingOfEveryKind) {
  // Strings drop all trailing NULs but keep inner ones, ignore an odd final byte, and replace
  // unpaired surrogates with U+FFFD. Multi-strings are joined with newlines, and an empty string
  // inside one survives. Any kind other than the three text kinds gives no text, even the unknown
  // kind whose label says it carries the sz bit.
  const StringCase cases[] = {
      {"sz with its NUL", reg_type::kSz, utf16le(u"abc\0"), "abc"},
      {"several trailing NULs", reg_type::kSz, utf16le(u"ab\0\0\0"), "ab"},
      {"no NUL at all", reg_type::kSz, utf16le(u"ab"), "ab"},
      {"empty data", reg_type::kSz, {}, ""},
      {"only NULs", reg_type::kSz, utf16le(u"\0\0"), ""},
      {"inner NUL of an sz stays", reg_type::kSz, utf16le(u"a\0b\0"),
       std::string("a\0b", 3)},
      {"odd trailing byte ignored", reg_type::kSz, {'a', 0, 'b'}, "a"},
      {"odd byte after the NUL", reg_type::kSz, {'a', 0, 0, 0, 0x41}, "a"},
      {"non-ASCII", reg_type::kSz, utf16le(u"Espa\u00f1a \u20ac"),
       "Espa\xC3\xB1"
       "a \xE2\x82\xAC"},
      {"surrogate pair", reg_type::kSz, utf16le(u"\xD83D\xDE00!"),
       "\xF0\x9F\x98\x80!"},
      {"lone high surrogate", reg_type::kSz,
       utf16le(u"\xD800"
               "a"),
       "\xEF\xBF\xBD"
       "a"},
      {"lone low surrogate", reg_type::kSz, utf16le(u"a\xDC00"),
       "a\xEF\xBF\xBD"},
      {"high surrogate at the end", reg_type::kSz, utf16le(u"a\xD83D\0"),
       "a\xEF\xBF\xBD"},
      {"two high surrogates", reg_type::kSz, utf16le(u"\xD800\xD800\xDC00"),
       "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {"expand_sz not expanded", reg_type::kExpandSz,
       utf16le(u"%SystemRoot%\\system32\0"), "%SystemRoot%\\system32"},
      {"multi_sz", reg_type::kMultiSz, utf16le(u"a\0b\0\0"), "a\nb"},
      {"multi_sz with an empty string inside", reg_type::kMultiSz,
       utf16le(u"a\0\0b\0\0"), "a\n\nb"},
      {"multi_sz empty list", reg_type::kMultiSz, utf16le(u"\0"), ""},
      {"dword is not text", reg_type::kDword, {1, 0, 0, 0}, std::nullopt},
      {"binary is not text", reg_type::kBinary, utf16le(u"ab\0"), std::nullopt},
      {"none", reg_type::kNone, utf16le(u"ab\0"), std::nullopt},
      {"link", reg_type::kLink, utf16le(u"ab\0"), std::nullopt},
      {"unknown kind 12", 12, utf16le(u"ab\0"), std::nullopt},
      {"unknown kind with the sz bit", 0x10001, utf16le(u"ab\0"), std::nullopt},
  };
  for (const StringCase& c : cases) {
    ScriptedRegistry registry;
    registry.store("v", c.kind, c.data);
    RegistryKey key = open_fake(registry);
    EXPECT_EQ(read_reg_string(key, "v"), c.text) << c.label;
  }
}

struct DwordCase {
  const char* label;
  std::uint32_t kind;
  Bytes data;
  std::optional<std::uint32_t> number;
};

TEST(RegistryDword, KindsAndLengths) {
  // A dword needs exactly four bytes, read little-endian for kDword and big-endian for
  // kDwordBigEndian, so {1, 2, 3, 4} gives 0x04030201 and 0x01020304 respectively. Qwords, text
  // and binary give nothing even when they are four bytes long.
  const DwordCase cases[] = {
      {"little endian", reg_type::kDword, {0x0a, 0, 0, 0}, 10},
      {"all bits", reg_type::kDword, {0xff, 0xff, 0xff, 0xff}, 0xFFFFFFFFu},
      {"byte order", reg_type::kDword, {0x01, 0x02, 0x03, 0x04}, 0x04030201u},
      {"big endian one", reg_type::kDwordBigEndian, {0, 0, 0, 1}, 1},
      {"big endian order",
       reg_type::kDwordBigEndian,
       {1, 2, 3, 4},
       0x01020304u},
      {"three bytes", reg_type::kDword, {1, 0, 0}, std::nullopt},
      {"five bytes", reg_type::kDword, {1, 0, 0, 0, 0}, std::nullopt},
      {"empty", reg_type::kDword, {}, std::nullopt},
      {"big endian of eight", reg_type::kDwordBigEndian, Bytes(8, 0),
       std::nullopt},
      {"qword", reg_type::kQword, {1, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"qword of four bytes", reg_type::kQword, {1, 0, 0, 0}, std::nullopt},
      {"sz holding 1", reg_type::kSz, utf16le(u"1\0"), std::nullopt},
      {"binary of four", reg_type::kBinary, {1, 0, 0, 0}, std::nullopt},
      {"unknown kind", 12, {1, 0, 0, 0}, std::nullopt},
  };
  for (const DwordCase& c : cases) {
    ScriptedRegistry registry;
    registry.store("v", c.kind, c.data);
    RegistryKey key = open_fake(registry);
    EXPECT_EQ(read_reg_dword(key, "v"), c.number) << c.label;
  }
}

TEST(RegistryRead, MissingOrFailingValueIsAbsent) {
  ScriptedRegistry registry;
  // An error answer that still carries data; the reader must ignore that data.
  registry.queries["denied"] = [](std::size_t, int) {
    return RegistryQueryResult{win_error::kAccessDenied, reg_type::kSz,
                               utf16le(u"x\0"), 4};
  };
  RegistryKey key = open_fake(registry);
  EXPECT_EQ(read_reg_string(key, "missing"), std::nullopt);
  EXPECT_EQ(read_reg_dword(key, "missing"), std::nullopt);
  EXPECT_EQ(read_reg_string(key, "denied"), std::nullopt);
  // Each read makes a single 2048-byte query: neither a missing value nor an error other than
  // kMoreData leads to a second try, and the dword read uses the same buffer size.
  EXPECT_EQ(registry.query_buffers,
            (std::vector<std::size_t>{2048, 2048, 2048}));
}

TEST(RegistryRead, LargeValueTakesASecondQueryOfTheReportedSize) {
  // 3003 characters plus the terminator make 3004 UTF-16 units, which is 6008 bytes, more than the
  // first 2048-byte buffer.
  std::u16string long_text(3000, u'x');
  long_text += u"end";
  ScriptedRegistry registry;
  registry.store("big", reg_type::kSz, utf16le(long_text + u'\0'));
  RegistryKey key = open_fake(registry);
  const auto text = read_reg_string(key, "big");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 3003u);
  EXPECT_EQ(text->substr(2998), "xxend");
  // The second query asks for exactly the 6008 bytes that kMoreData reported.
  EXPECT_EQ(registry.query_buffers, (std::vector<std::size_t>{2048, 6008}));
}

TEST(RegistryRead, ValueGrowingBetweenQueries) {
  // The value doubles after the first answer, so the reported size is
  // already too small for the second query.
  ScriptedRegistry registry;
  // Uses the registry-wide call number: the first query sees 1500 units and later queries see
  // 3000.
  registry.queries["growing"] = [](std::size_t buffer, int call) {
    const Bytes data =
        utf16le(std::u16string(call == 1 ? 1500 : 3000, u'g') + u'\0');
    if (data.size() > buffer) {
      return RegistryQueryResult{
          win_error::kMoreData, reg_type::kSz, {}, data.size()};
    }
    return RegistryQueryResult{win_error::kSuccess, reg_type::kSz, data,
                               data.size()};
  };
  RegistryKey key = open_fake(registry);
  const auto text = read_reg_string(key, "growing");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, std::string(3000, 'g'));
  // The first answer reports 1501 units, or 3002 bytes. By the second query the value has grown to
  // 3001 units, or 6002 bytes, so that query fails too, and a third query of 6002 bytes succeeds.
  EXPECT_EQ(registry.query_buffers,
            (std::vector<std::size_t>{2048, 3002, 6002}));

  // A backend that never has enough is given up on, not looped on forever.
  ScriptedRegistry endless;
  // Always reports two bytes more than it was just offered, so no buffer is ever big enough.
  endless.queries["v"] = [](std::size_t buffer, int) {
    return RegistryQueryResult{
        win_error::kMoreData, reg_type::kSz, {}, buffer + 2};
  };
  RegistryKey endless_key = open_fake(endless);
  EXPECT_EQ(read_reg_string(endless_key, "v"), std::nullopt);
  // The reader retries at least once but caps its queries; the test pins only the bounds, not the
  // exact cap.
  EXPECT_GE(endless.query_buffers.size(), 2u);
  EXPECT_LE(endless.query_buffers.size(), 64u);
}

TEST(RegistryEnum, SubkeysSkipFailingIndexesAndIllFormedNames) {
  ScriptedRegistry registry;
  // Indexes 7 and up mark the end. Kept are 0, 4 and 6; dropped are 1 for its error, 2 and 5 for
  // unpaired surrogates, and 3 for kMoreData with no name.
  registry.keys = [](std::uint32_t index) -> RegistryEnumKeyResult {
    switch (index) {
      case 0:
        return {win_error::kSuccess, u"Alpha"};
      case 1:
        return {win_error::kAccessDenied, u"Hidden"};
      case 2:
        return {win_error::kSuccess, u"bad\xD800name"};
      case 3:
        return {win_error::kMoreData, {}};
      case 4:
        return {win_error::kSuccess, u"\u00d1and\u00fa"};
      case 5:
        return {win_error::kSuccess, u"\xDC00"};
      case 6:
        return {win_error::kSuccess, u"\xD83D\xDE00"};
      default:
        return {win_error::kNoMoreItems, {}};
    }
  };
  RegistryKey key = open_fake(registry);
  EXPECT_EQ(enum_reg_subkey_names(key),
            (std::vector<std::string>{"Alpha",
                                      "\xC3\x91"
                                      "and\xC3\xBA",
                                      "\xF0\x9F\x98\x80"}));
  // Indexes 0 through 7 are all asked, the last answering kNoMoreItems, so a skipped index does
  // not end the walk.
  ASSERT_EQ(registry.enum_name_units.size(), 8u);
  // The name buffer stays at 2048 units throughout, so kMoreData on a subkey name causes a skip,
  // not a retry with a bigger buffer.
  for (std::size_t units : registry.enum_name_units) EXPECT_EQ(units, 2048u);
}

TEST(RegistryEnum, BackendWithoutAnEndStillStops) {
  ScriptedRegistry registry;
  // Never answers kNoMoreItems, yet both enumerators must still finish, here with nothing
  // gathered.
  registry.keys = [](std::uint32_t) -> RegistryEnumKeyResult {
    return {win_error::kAccessDenied, {}};
  };
  registry.values = [](std::uint32_t, std::size_t) -> RegistryEnumValueResult {
    return {1018, {}, 0, {}, 0};
  };
  RegistryKey key = open_fake(registry);
  EXPECT_TRUE(enum_reg_subkey_names(key).empty());
  EXPECT_TRUE(enum_reg_values(key).empty());
}

TEST(RegistryEnum, ValuesSkipErrorsIllFormedNamesAndUnknownKinds) {
  const Bytes big(5000, 7);
  ScriptedRegistry registry;
  // Only index 4 depends on the buffer: it answers kMoreData until it is offered its 5000 bytes.
  registry.values = [&big](std::uint32_t index,
                           std::size_t data_bytes) -> RegistryEnumValueResult {
    switch (index) {
      case 0:
        return {win_error::kSuccess, u"Name", reg_type::kSz, utf16le(u"v\0"),
                4};
      case 1:
        return {win_error::kAccessDenied, u"Denied", reg_type::kSz, {}, 0};
      case 2:
        return {win_error::kSuccess, u"x\xDBFF", reg_type::kSz, utf16le(u"v\0"),
                4};
      case 3:
        return {win_error::kSuccess, u"Unknown", 12, {1}, 1};
      case 4:  // data larger than the first buffer
        if (big.size() > data_bytes) {
          return {win_error::kMoreData, {}, reg_type::kBinary, {}, big.size()};
        }
        return {win_error::kSuccess, u"Big", reg_type::kBinary, big,
                big.size()};
      case 5:  // the name is what does not fit: the data size already does
        return {win_error::kMoreData, {}, reg_type::kDword, {}, 4};
      case 6:
        return {win_error::kSuccess, u"", reg_type::kQword, Bytes(8, 1), 8};
      case 7:
        return {win_error::kSuccess, u"None", reg_type::kNone, {}, 0};
      default:
        return {win_error::kNoMoreItems, {}, 0, {}, 0};
    }
  };
  RegistryKey key = open_fake(registry);
  const auto values = enum_reg_values(key);
  // Kept are Name, Big, the empty name and None, in index order. Dropped are the denied entry, the
  // ill-formed name, kind 12 and index 5.
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0].first, "Name");
  EXPECT_EQ(values[0].second.kind, reg_type::kSz);
  EXPECT_EQ(values[0].second.data, utf16le(u"v\0"));
  EXPECT_EQ(values[1].first, "Big");
  EXPECT_EQ(values[1].second.data, big);
  EXPECT_EQ(values[2].first, "");
  EXPECT_EQ(values[2].second.kind, reg_type::kQword);
  EXPECT_EQ(values[3].first, "None");
  EXPECT_TRUE(values[3].second.data.empty());
  // The first data buffer is 2048 bytes, and Big is asked again with exactly the 5000 bytes it
  // reported.
  EXPECT_EQ(registry.enum_data_bytes.front(), 2048u);
  EXPECT_NE(std::find(registry.enum_data_bytes.begin(),
                      registry.enum_data_bytes.end(), 5000u),
            registry.enum_data_bytes.end());
  for (std::size_t units : registry.enum_name_units) EXPECT_EQ(units, 2048u);
}

struct TextCase {
  std::uint32_t kind;
  Bytes data;
  std::optional<std::string> text;  // absent: the rendering fails
};

TEST(RegistryValueText, RenderingOfEveryKind) {
  // Text kinds decode as read_reg_string does. Dword and qword print in decimal only at exactly 4
  // and 8 bytes and fail at any other length. Every other kind, big-endian dword and link
  // included, prints its raw bytes as a bracketed decimal list.
  const TextCase cases[] = {
      {reg_type::kSz, utf16le(u"abc\0"), "abc"},
      {reg_type::kExpandSz, utf16le(u"%TEMP%\0"), "%TEMP%"},
      {reg_type::kMultiSz, utf16le(u"a\0b\0\0"), "a\nb"},
      {reg_type::kSz, {'a', 0, 0xff}, "a"},
      {reg_type::kDword, {0x0a, 0, 0, 0}, "10"},
      {reg_type::kDword, {0xff, 0xff, 0xff, 0xff}, "4294967295"},
      {reg_type::kDword, {1, 0, 0}, std::nullopt},
      {reg_type::kDword, Bytes(8, 0), std::nullopt},
      {reg_type::kQword,
       {0x4a, 0x2c, 0xc5, 0xa0, 0xb1, 0x0d, 0xda, 0x01},
       "133434195518499914"},
      {reg_type::kQword, Bytes(8, 0xff), "18446744073709551615"},
      {reg_type::kQword, {1, 0, 0, 0}, std::nullopt},
      {reg_type::kBinary, {1, 2}, "[1, 2]"},
      {reg_type::kBinary, {1, 0, 255}, "[1, 0, 255]"},
      {reg_type::kBinary, {}, "[]"},
      {reg_type::kNone, {0}, "[0]"},
      {reg_type::kDwordBigEndian, {0, 0, 0, 1}, "[0, 0, 0, 1]"},
      {reg_type::kLink, utf16le(u"a"), "[97, 0]"},
      {8, {9}, "[9]"},
      {12, {1, 2, 3}, "[1, 2, 3]"},
  };
  for (const TextCase& c : cases) {
    const auto text = reg_value_to_text(RegistryValue{c.kind, c.data});
    ASSERT_EQ(text.ok(), c.text.has_value()) << "kind " << c.kind;
    if (c.text) {
      EXPECT_EQ(*text, *c.text) << "kind " << c.kind;
    }
  }
}

TEST(RegistryUnicode, StrictAndLossyConversions) {
  // utf16_to_utf8 is strict: an unpaired surrogate anywhere, or a low surrogate before a high one,
  // gives no result, while an embedded NUL is kept.
  const std::pair<std::u16string, std::optional<std::string>> strict[] = {
      {u"", ""},
      {u"plain", "plain"},
      {u"\u00e9\u4e2d", "\xC3\xA9\xE4\xB8\xAD"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {u"\xD800", std::nullopt},
      {u"\xDC00\xD800", std::nullopt},
      {u"x\xD83Dy", std::nullopt},
  };
  for (const auto& [units, text] : strict) {
    EXPECT_EQ(utf16_to_utf8(units), text) << units.size();
  }

  // utf8_to_utf16 is lossy: each byte of an overlong, surrogate or out-of-range sequence becomes
  // its own U+FFFD. A sequence cut short, whether at the end or before an ASCII byte, yields a
  // single U+FFFD.
  const std::pair<std::string, std::u16string> to_utf16[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9\xE4\xB8\xAD", u"\u00e9\u4e2d"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", u"\uFFFD"},  // cut short at the end
      {"\xE2\x82x", u"\uFFFDx"},
  };
  for (const auto& [text, units] : to_utf16) {
    EXPECT_EQ(utf8_to_utf16(text), units) << text;
  }

  // decode_utf16le replaces a trailing unpaired high surrogate, drops an odd last byte, and turns
  // no bytes into an empty string.
  EXPECT_EQ(decode_utf16le({'h', 0, 'i', 0, 0x3d, 0xd8}), "hi\xEF\xBF\xBD");
  EXPECT_EQ(decode_utf16le({'h', 0, 'i'}), "h");
  EXPECT_EQ(decode_utf16le({}), "");
}

}  // namespace
}  // namespace quilmor
