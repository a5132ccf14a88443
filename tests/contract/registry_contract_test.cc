// Registry port: result codes, types, raw bytes, buffer sizes, enumeration
// order and the 32-bit view, as RegOpenKeyExW and its siblings answer.
#include <gtest/gtest.h>

#include <vector>

#include "contract/backend.h"

namespace quilmor::contract {
namespace {

constexpr char kKey[] = "Software\\QuilmorContract";
constexpr std::uint32_t kRead = kKeyRead;
// The first mask carries no view flag, the second adds the 64-bit view flag and the third the
// 32-bit one.
constexpr std::uint32_t kRead64 = kKeyRead | kKeyWow64_64;
constexpr std::uint32_t kRead32 = kKeyRead | kKeyWow64_32;

// Sub-keys are created out of alphabetical order on purpose.
constexpr char kRegistry[] =
    "[HKEY_CURRENT_USER\\Software\\QuilmorContract]\n"
    "\"Text\"=\"hello\"\n"
    "\"Number\"=dword:0000002a\n"
    "\"Bytes\"=hex:01,00,ff\n"
    "\"Big\"=hex(b):00,01,02,03,04,05,06,07\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
    "\"Expand\"=hex(2):25,00,58,00,25,00,00,00\n"
    "\"Odd\"=hex(c):05\n"
    "@=\"default\"\n"
    "\n"
    "[HKEY_CURRENT_USER\\Software\\QuilmorContract\\Zulu]\n"
    "[HKEY_CURRENT_USER\\Software\\QuilmorContract\\alpha]\n"
    "[HKEY_CURRENT_USER\\Software\\QuilmorContract\\Mike]\n"
    "\n"
    "[HKEY_CURRENT_USER\\Software\\QuilmorContract\\Long]\n"
    "\"Blob\"=hex:"
    // 3,000 bytes: more than the first 2,048-byte buffer.
    "%BLOB%\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QuilmorContract]\n"
    "\"View\"=\"native\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\QuilmorContract]\n"
    "\"View\"=\"wow64\"\n";

// Builds the blob byte by byte, where byte i is i % 256 written as two hex digits. For i = 300,
// 300 % 256 = 44, giving the digits kHex[2] and kHex[12], which is "2c". Commas go only between
// bytes, so no comma trails the list.
std::string registry_text() {
  std::string blob;
  for (int i = 0; i < 3000; ++i) {
    if (i != 0) blob += ",";
    static const char kHex[] = "0123456789abcdef";
    blob += kHex[(i % 256) / 16];
    blob += kHex[i % 16];
  }
  std::string text = kRegistry;
  // The marker is 6 characters long and is replaced in full, so no part of "%BLOB%" stays in the
  // text.
  text.replace(text.find("%BLOB%"), 6, blob);
  return text;
}

// Splits each UTF-16 unit into its low byte and then its high byte, the little-endian order the
// test data is expected in. 'h' becomes 0x68, 0x00, so "hello" with its NUL (6 units) comes to 12
// bytes.
std::vector<std::uint8_t> utf16_bytes(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

class RegistryContract : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = make_backend(with_registry(registry_text()));
  }
  Registry& registry() { return backend_->platform().registry; }
  // Uses EXPECT rather than ASSERT, so a failed open is recorded and a null handle is returned.
  // Each caller then stops itself with ASSERT_NE.
  std::unique_ptr<RegistryKeyHandle> open(RegistryRoot root,
                                          const std::string& path,
                                          std::uint32_t mask = kRead) {
    RegistryOpenResult opened = registry().open_key(root, path, mask);
    EXPECT_EQ(opened.code, win_error::kSuccess) << path;
    return std::move(opened.key);
  }

  std::unique_ptr<Backend> backend_;
};

TEST_F(RegistryContract, MissingKeysAnswerFileNotFound) {
  // The first key is missing under a parent that exists; in the second, the parent is missing too.
  // Both must give the same code and no handle.
  for (const char* path : {"Software\\QuilmorContract\\Nope",
                           "Software\\QuilmorMissing\\Deeper"}) {
    const RegistryOpenResult opened =
        registry().open_key(RegistryRoot::kCurrentUser, path, kRead);
    EXPECT_EQ(opened.code, win_error::kFileNotFound) << path;
    EXPECT_EQ(opened.key, nullptr);
  }
}

TEST_F(RegistryContract, KeyNamesMatchWithoutRegardToCase) {
  EXPECT_NE(open(RegistryRoot::kCurrentUser, "SOFTWARE\\quilmorcontract\\ZULU"),
            nullptr);
}

struct ValueCase {
  const char* name;
  std::uint32_t type;
  std::vector<std::uint8_t> data;
};

TEST_F(RegistryContract, ValuesComeWithTheirTypeAndExactBytes) {
  // Type codes are written as the raw numbers the backend returns. String types keep their
  // terminating NUL, and the multi-string ends in a double NUL.
  const std::vector<ValueCase> cases = {
      {"Text", 1, utf16_bytes(std::u16string(u"hello\0", 6))},
      {"Number", 4, {0x2a, 0, 0, 0}},
      {"Bytes", 3, {0x01, 0x00, 0xff}},
      {"Big", 11, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"Multi", 7, utf16_bytes(std::u16string(u"a\0b\0\0", 5))},
      {"Expand", 2, utf16_bytes(std::u16string(u"%X%\0", 4))},
      {"Odd", 12, {0x05}},
      {"", 1, utf16_bytes(std::u16string(u"default\0", 8))},
  };
  auto key = open(RegistryRoot::kCurrentUser, kKey);
  ASSERT_NE(key, nullptr);
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 2048 bytes is more than any of these values needs, so each query succeeds on the first try.
    const RegistryQueryResult r = registry().query_value(*key, c.name, 2048);
    ASSERT_EQ(r.code, win_error::kSuccess);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.data, c.data);
  }
}

TEST_F(RegistryContract, MissingValueAnswersFileNotFound) {
  auto key = open(RegistryRoot::kCurrentUser, kKey);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(registry().query_value(*key, "Absent", 2048).code,
            win_error::kFileNotFound);
}

TEST_F(RegistryContract, SmallBuffersAnswerMoreDataWithTheSizeNeeded) {
  auto key = open(RegistryRoot::kCurrentUser, kKey);
  ASSERT_NE(key, nullptr);
  // "hello" with its NUL is 12 bytes.
  const RegistryQueryResult small = registry().query_value(*key, "Text", 4);
  EXPECT_EQ(small.code, win_error::kMoreData);
  EXPECT_EQ(small.required_size, 12u);
  // A zero-byte buffer still reports the full 12 bytes needed instead of failing some other way.
  const RegistryQueryResult none = registry().query_value(*key, "Text", 0);
  EXPECT_EQ(none.code, win_error::kMoreData);
  EXPECT_EQ(none.required_size, 12u);
  // A buffer of exactly the required size is the boundary that must succeed.
  const RegistryQueryResult exact = registry().query_value(*key, "Text", 12);
  EXPECT_EQ(exact.code, win_error::kSuccess);
  EXPECT_EQ(exact.data.size(), 12u);

  auto long_key =
      open(RegistryRoot::kCurrentUser, std::string(kKey) + "\\Long");
  ASSERT_NE(long_key, nullptr);
  // This is the usual two-call pattern: the first attempt with 2048 bytes fails and reports 3000,
  // and the retry with that size succeeds.
  const RegistryQueryResult first =
      registry().query_value(*long_key, "Blob", 2048);
  EXPECT_EQ(first.code, win_error::kMoreData);
  EXPECT_EQ(first.required_size, 3000u);
  const RegistryQueryResult second =
      registry().query_value(*long_key, "Blob", 3000);
  ASSERT_EQ(second.code, win_error::kSuccess);
  ASSERT_EQ(second.data.size(), 3000u);
  // The last byte, 2999 % 256 = 183, shows the blob's pattern holds right to its end.
  EXPECT_EQ(second.data[2999], 2999 % 256);
}

// Sub-keys come back in the order Windows keeps them: sorted by name
// without regard to case, whatever the order they were created in.
TEST_F(RegistryContract, SubKeysEnumerateSortedUntilNoMoreItems) {
  auto key = open(RegistryRoot::kCurrentUser, kKey);
  ASSERT_NE(key, nullptr);
  std::vector<std::u16string> names;
  std::uint32_t index = 0;
  // The loop runs until kNoMoreItems. The ASSERT_LT stops a backend that never gives that code
  // after 100 rounds.
  for (;; ++index) {
    const RegistryEnumKeyResult r = registry().enum_key(*key, index, 2048);
    if (r.code == win_error::kNoMoreItems) break;
    ASSERT_EQ(r.code, win_error::kSuccess) << index;
    names.push_back(r.name);
    ASSERT_LT(index, 100u);
  }
  // With a case-sensitive sort the uppercase names would come first, as Long, Mike, Zulu, alpha;
  // this order is case-insensitive.
  EXPECT_EQ(names,
            (std::vector<std::u16string>{u"alpha", u"Long", u"Mike", u"Zulu"}));
  // An index well past the end must also give kNoMoreItems, not only the first index past it.
  EXPECT_EQ(registry().enum_key(*key, index + 5, 2048).code,
            win_error::kNoMoreItems);
}

TEST_F(RegistryContract, ShortNameBufferAnswersMoreData) {
  auto key = open(RegistryRoot::kCurrentUser, kKey);
  ASSERT_NE(key, nullptr);
  const RegistryEnumKeyResult whole = registry().enum_key(*key, 0, 2048);
  ASSERT_EQ(whole.code, win_error::kSuccess);
  // The buffer counts the terminating NUL: one unit short is too small.
  const std::size_t needed = whole.name.size() + 1;
  EXPECT_EQ(registry().enum_key(*key, 0, needed - 1).code,
            win_error::kMoreData);
  const RegistryEnumKeyResult fits = registry().enum_key(*key, 0, needed);
  EXPECT_EQ(fits.code, win_error::kSuccess);
  EXPECT_EQ(fits.name, whole.name);
}

TEST_F(RegistryContract, ValuesEnumerateWithNameTypeAndData) {
  auto key = open(RegistryRoot::kCurrentUser, kKey);
  ASSERT_NE(key, nullptr);
  std::vector<std::u16string> names;
  for (std::uint32_t index = 0; index < 100; ++index) {
    const RegistryEnumValueResult r =
        registry().enum_value(*key, index, 2048, 2048);
    if (r.code == win_error::kNoMoreItems) break;
    ASSERT_EQ(r.code, win_error::kSuccess) << index;
    names.push_back(r.name);
    if (r.name == u"Number") {
      EXPECT_EQ(r.type, 4u);
      EXPECT_EQ(r.data, (std::vector<std::uint8_t>{0x2a, 0, 0, 0}));
    }
  }
  // Value order is not part of what is checked, so the names are sorted by plain code-unit order
  // before the comparison. The default value's empty name sorts first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"", u"Big", u"Bytes",
                                                u"Expand", u"Multi", u"Number",
                                                u"Odd", u"Text"}));
}

TEST_F(RegistryContract, ValueEnumerationReportsTheDataSizeNeeded) {
  auto key = open(RegistryRoot::kCurrentUser, std::string(kKey) + "\\Long");
  ASSERT_NE(key, nullptr);
  // The name buffer is large enough here; only the data buffer is too small. The result must still
  // give the data size needed.
  const RegistryEnumValueResult small =
      registry().enum_value(*key, 0, 2048, 2048);
  EXPECT_EQ(small.code, win_error::kMoreData);
  EXPECT_EQ(small.required_size, 3000u);
  const RegistryEnumValueResult fits =
      registry().enum_value(*key, 0, 2048, 3000);
  ASSERT_EQ(fits.code, win_error::kSuccess);
  EXPECT_EQ(fits.name, u"Blob");
  EXPECT_EQ(fits.data.size(), 3000u);
}

TEST_F(RegistryContract, TheThirtyTwoBitViewReadsWow6432Node) {
  struct ViewCase {
    std::uint32_t mask;
    const char16_t* expected;
  };
  // With no view flag or with the 64-bit flag, the native key is read; only the 32-bit flag gets
  // redirected to WOW6432Node.
  for (const ViewCase& c :
       {ViewCase{kRead, u"native\0"}, ViewCase{kRead64, u"native\0"},
        ViewCase{kRead32, u"wow64\0"}}) {
    SCOPED_TRACE(c.mask);
    auto key =
        open(RegistryRoot::kLocalMachine, "SOFTWARE\\QuilmorContract", c.mask);
    ASSERT_NE(key, nullptr);
    const RegistryQueryResult r = registry().query_value(*key, "View", 2048);
    ASSERT_EQ(r.code, win_error::kSuccess);
    // length() stops at the first NUL, so for "native" the +1 gives 7 units (14 bytes), which
    // includes the terminator the stored string data carries.
    const std::u16string expected(
        c.expected, std::char_traits<char16_t>::length(c.expected) + 1);
    EXPECT_EQ(r.data, utf16_bytes(expected));
  }
}

}  // namespace
}  // namespace quilmor::contract
