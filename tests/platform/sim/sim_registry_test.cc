/*
 * Loads simulated registries from .reg files in a temporary registry folder with
 * sim::load_sim_registry, then reads them back through the raw Registry port and the portable
 * helpers such as open_reg_key and read_reg_string. The tests cover both file encodings, every
 * value syntax, the order files are applied in, deletions, case-insensitive names, 32-bit view
 * redirection, the separate current-user hive, denied keys and buffer-size answers. The remaining
 * tests feed sim::parse_reg_file broken or randomly damaged input and require every failure to
 * name the file and line. Fixture helpers turn a failed open into nullopt or a raw error code, so
 * cases can compare results directly.
 */
#include "platform/sim/sim_registry.h"

#include <gtest/gtest.h>

#include <random>

#include "collector/query/registry.h"
#include "platform/sim/reg_file.h"
#include "support/temp_dir.h"
#include "support/test_text.h"

namespace quilmor {
namespace {

using testing::Bytes;
using testing::utf16le;

constexpr const char* kHeader = "Windows Registry Editor Version 5.00\n\n";

// A file as `reg export` writes it: byte-order mark, then UTF-16LE units.
std::string utf16_file(const std::u16string& text) {
  // Each UTF-16 unit is written low byte first, after the little-endian byte-order mark.
  std::string out = "\xFF\xFE";
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

class SimRegistryTest : public ::testing::Test {
 protected:
  void file(const std::string& name, const std::string& content) {
    dir_.write("registry/" + name, content);
  }

  // denied lists key paths that are refused on open. A failed load is reported and returns
  // nullptr, so the caller can ASSERT on it.
  std::unique_ptr<Registry> load(const std::vector<std::string>& denied = {}) {
    auto loaded = sim::load_sim_registry(dir_.str(), denied);
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().message);
    if (!loaded.ok()) return nullptr;
    return std::move(loaded).value();
  }

  static std::optional<RegistryKey> open(
      Registry& registry, RegistryRoot root, std::string_view path,
      RegistryView view = RegistryView::kNative) {
    // Any failure becomes nullopt; open_code gives the exact error code when a test needs it.
    auto key = open_reg_key(registry, root, path, view);
    if (!key.ok()) return std::nullopt;
    return std::move(key).value();
  }

  static std::int32_t open_code(Registry& registry, RegistryRoot root,
                                std::string_view path,
                                RegistryView view = RegistryView::kNative) {
    // Calls the port directly, without open_reg_key, to get the raw Windows error code.
    return registry.open_key(root, path, registry_access_mask(view)).code;
  }

  // Kind and bytes of a value as the backend stores them.
  static std::optional<RegistryValue> raw(Registry& registry, RegistryKey& key,
                                          std::string_view name) {
    // A 1 MiB buffer (1 << 20) holds every value used here, so kMoreData never occurs.
    auto r = registry.query_value(key.handle(), name, 1 << 20);
    if (r.code != win_error::kSuccess) return std::nullopt;
    return RegistryValue{r.type, r.data};
  }

  testing::TempDir dir_;
};

constexpr auto kLm = RegistryRoot::kLocalMachine;
constexpr auto kCu = RegistryRoot::kCurrentUser;

TEST_F(SimRegistryTest, Utf16ExportWithBomAndCrlf) {
  // Written as UTF-16 with CR LF line ends and a hex(2) value continued onto a second line.
  file("os.reg",
       utf16_file(
           u"Windows Registry Editor Version 5.00\r\n\r\n"
           u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows "
           u"NT\\CurrentVersion]\r\n"
           u"\"ProductName\"=\"Windows 10 Pro\"\r\n"
           u"\"RegisteredOwner\"=\"Jos\u00e9 Pe\u00f1a \xD83D\xDE00\"\r\n"
           u"\"UBR\"=dword:00000d1a\r\n"
           u"\"InstallTime\"=hex(b):4a,2c,c5,a0,b1,0d,da,01\r\n"
           u"\"PathName\"=hex(2):43,00,3a,00,5c,00,57,00,69,00,6e,00,\\\r\n"
           u"  64,00,6f,00,77,00,73,00,00,00\r\n"
           u"\r\n"
           u"[HKEY_CURRENT_USER\\Software\\Names]\r\n"
           u"\r\n"
           u"[HKEY_CURRENT_USER\\Software\\Names\\Good]\r\n"
           u"\r\n"
           u"[HKEY_CURRENT_USER\\Software\\Names\\bad\xD800]\r\n"
           u"\r\n"));
  auto registry = load();
  ASSERT_TRUE(registry);
  auto key =
      open(*registry, kLm, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  ASSERT_TRUE(key);
  EXPECT_EQ(read_reg_string(*key, "ProductName"), "Windows 10 Pro");
  // The UTF-16 text, surrogate pair included, reads back as UTF-8.
  EXPECT_EQ(read_reg_string(*key, "RegisteredOwner"),
            "Jos\xC3\xA9 Pe\xC3\xB1"
            "a \xF0\x9F\x98\x80");
  // 0x0d1a is 13 × 256 + 26 = 3354.
  EXPECT_EQ(read_reg_dword(*key, "UBR"), 3354u);
  // hex(2) bytes are UTF-16LE text with a final NUL, and read_reg_string returns the text without
  // that NUL.
  EXPECT_EQ(read_reg_string(*key, "PathName"), "C:\\Windows");
  const auto install = raw(*registry, *key, "InstallTime");
  ASSERT_TRUE(install);
  // hex(b) data is stored with the qword kind, and its text form is a decimal number.
  EXPECT_EQ(install->kind, reg_type::kQword);
  EXPECT_EQ(reg_value_to_text(*install).value(), "133434195518499914");
  // Text is stored as Windows stores REG_SZ: UTF-16LE with one NUL.
  EXPECT_EQ(raw(*registry, *key, "ProductName")->data,
            utf16le(u"Windows 10 Pro\0"));

  // A name with an unpaired surrogate reaches the port as it is; the
  // portable enumeration leaves it out.
  auto names = open(*registry, kCu, "Software\\Names");
  ASSERT_TRUE(names);
  // The raw port returns the bad name at index 0, since it sorts before Good.
  const auto first = registry->enum_key(names->handle(), 0, 2048);
  EXPECT_EQ(first.code, win_error::kSuccess);
  EXPECT_EQ(first.name, u"bad\xD800");
  // enum_reg_subkey_names drops the name that cannot be converted to UTF-8.
  EXPECT_EQ(enum_reg_subkey_names(*names), std::vector<std::string>{"Good"});
}

TEST_F(SimRegistryTest, Utf8WithAndWithoutBom) {
  // The same UTF-8 content must load alike with and without the three-byte BOM; its lines end in a
  // mix of CR LF and LF.
  for (const char* bom : {"", "\xEF\xBB\xBF"}) {
    testing::TempDir dir;
    dir.write("registry/u.reg",
              std::string(bom) +
                  "Windows Registry Editor Version 5.00\r\n\r\n"
                  "[HKLM\\SOFTWARE\\Caf\xC3\xA9]\n"
                  "\"Nombre\"=\"Se\xC3\xB1or \xF0\x9F\x98\x80\"\r\n"
                  "\"Caf\xC3\xA9\"=dword:00000001\n");
    auto loaded = sim::load_sim_registry(dir.str(), {});
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    // HKLM is accepted as an abbreviation, and the key name keeps its UTF-8 characters.
    auto key = open(*loaded.value(), kLm, "SOFTWARE\\Caf\xC3\xA9");
    ASSERT_TRUE(key) << "bom: " << (*bom != '\0');
    EXPECT_EQ(read_reg_string(*key, "Nombre"), "Se\xC3\xB1or \xF0\x9F\x98\x80");
    // The value is found through an upper-case spelling, accented letter included.
    EXPECT_EQ(read_reg_dword(*key, "CAF\xC3\x89"), 1u);
  }
}

TEST_F(SimRegistryTest, EveryValueSyntax) {
  // One key holds each value form: quoted strings with escapes, a dword with fewer than eight
  // digits, hex with and without a kind, kinds the library does not know, continued lines, a
  // deletion with '=-', blanks around '=', comments and a last line with no line feed.
  file("syntax.reg",
       std::string(kHeader) +
           "; a comment line\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Syntax]\n"
           "@=\"default text\"\n"
           "\"Quoted\"=\"say \\\"hi\\\" \\\\ C:\\\\Windows\"\n"
           "\"Empty\"=\"\"\n"
           "\"Dword\"=dword:0000000a\n"
           "\"DwordMax\"=dword:FFFFFFFF\n"
           "\"Short\"=dword:1\n"
           "\"Binary\"=hex:01,02,ff\n"
           "\"NoData\"=hex:\n"
           "\"None\"=hex(0):\n"
           "\"Expand\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\n"
           "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
           "\"Qword\"=hex(b):01,02,03,04,05,06,07,08\n"
           "\"BigEndian\"=hex(5):00,00,00,01\n"
           "\"Unknown\"=hex(c):aa,bb\n"
           "\"Wide\"=hex(FFFF):01\n"
           "\"Long\"=hex:00,01,02,03,\\\n"
           "  04,05,\\\n"
           "\t06\n"
           "\"Gone\"=\"soon\"\n"
           "\"Gone\"=-\n"
           "  \"Spaced\" = \"blanks\"   ; a trailing comment\n"
           "\n"
           "; the last line has no line feed\n"
           "\"Last\"=dword:00000002");
  auto registry = load();
  ASSERT_TRUE(registry);
  auto key = open(*registry, kLm, "SOFTWARE\\Syntax");
  ASSERT_TRUE(key);

  struct Expected {
    const char* name;
    std::uint32_t kind;
    Bytes data;
  };
  const Expected expected[] = {
      {"", reg_type::kSz, utf16le(u"default text\0")},
      {"Quoted", reg_type::kSz, utf16le(u"say \"hi\" \\ C:\\Windows\0")},
      {"Empty", reg_type::kSz, {0, 0}},
      {"Dword", reg_type::kDword, {0x0a, 0, 0, 0}},
      {"DwordMax", reg_type::kDword, {0xff, 0xff, 0xff, 0xff}},
      {"Short", reg_type::kDword, {1, 0, 0, 0}},
      {"Binary", reg_type::kBinary, {1, 2, 0xff}},
      {"NoData", reg_type::kBinary, {}},
      {"None", reg_type::kNone, {}},
      {"Expand", reg_type::kExpandSz, utf16le(u"%TEMP%\0")},
      {"Multi", reg_type::kMultiSz, utf16le(u"a\0b\0\0")},
      {"Qword", reg_type::kQword, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"BigEndian", reg_type::kDwordBigEndian, {0, 0, 0, 1}},
      {"Unknown", 12, {0xaa, 0xbb}},
      {"Wide", 0xFFFF, {1}},
      {"Long", reg_type::kBinary, {0, 1, 2, 3, 4, 5, 6}},
      {"Spaced", reg_type::kSz, utf16le(u"blanks\0")},
      {"Last", reg_type::kDword, {2, 0, 0, 0}},
  };
  std::vector<std::u16string> enumerated;
  // Enumerates until kNoMoreItems. The order must match the order in the file, so values are kept
  // in the order they were first written.
  for (std::uint32_t i = 0;; ++i) {
    auto r = registry->enum_value(key->handle(), i, 2048, 2048);
    if (r.code == win_error::kNoMoreItems) break;
    ASSERT_EQ(r.code, win_error::kSuccess);
    enumerated.push_back(r.name);
  }
  // "Gone" was written and then deleted, so it is absent and 18 values remain.
  ASSERT_EQ(enumerated.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    EXPECT_EQ(enumerated[i], utf8_to_utf16(e.name)) << "position " << i;
    const auto value = raw(*registry, *key, e.name);
    ASSERT_TRUE(value) << e.name;
    EXPECT_EQ(value->kind, e.kind) << e.name;
    EXPECT_EQ(value->data, e.data) << e.name;
  }
  EXPECT_EQ(registry->query_value(key->handle(), "Gone", 2048).code,
            win_error::kFileNotFound);

  // The portable rules over what the files stored.
  EXPECT_EQ(read_reg_string(*key, ""), "default text");
  // A multi-string reads as its parts joined by line feeds.
  EXPECT_EQ(read_reg_string(*key, "Multi"), "a\nb");
  EXPECT_EQ(read_reg_string(*key, "Expand"), "%TEMP%");
  // A big-endian dword still reads as a number: 00 00 00 01 gives 1.
  EXPECT_EQ(read_reg_dword(*key, "BigEndian"), 1u);
  // A qword is not a dword, so read_reg_dword returns nothing instead of truncating.
  EXPECT_EQ(read_reg_dword(*key, "Qword"), std::nullopt);
  EXPECT_EQ(read_reg_string(*key, "Unknown"), std::nullopt);
  EXPECT_EQ(enum_reg_values(*key).size(),
            std::size(expected) - 2);  // kinds 12, 0xFFFF
}

TEST_F(SimRegistryTest, Regedit4HoldsStringDataAsSingleBytes) {
  file("old.reg",
       "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n"
       "\"Path\"=hex(2):25,54,45,4d,50,25,00\n\"Name\"=\"plain\"\n"
       "\"Bytes\"=hex:25,54\n");
  auto registry = load();
  ASSERT_TRUE(registry);
  auto key = open(*registry, kLm, "SOFTWARE\\Old");
  ASSERT_TRUE(key);
  // In a REGEDIT4 file, hex(2) data holds single bytes, which are stored widened to UTF-16LE;
  // plain hex data is kept byte for byte.
  EXPECT_EQ(raw(*registry, *key, "Path")->data, utf16le(u"%TEMP%\0"));
  EXPECT_EQ(read_reg_string(*key, "Name"), "plain");
  EXPECT_EQ(raw(*registry, *key, "Bytes")->data, (Bytes{0x25, 0x54}));
}

TEST_F(SimRegistryTest, FilesApplyInNameOrderWithDeletions) {
  // This file is written first but named b-, so it is applied after a-base.reg, because files are
  // read in name order.
  file("b-update.reg", std::string(kHeader) +
                           "[HKEY_LOCAL_MACHINE\\software\\app]\n"
                           "\"VERSION\"=\"2\"\n"
                           "\"Drop\"=-\n"
                           "\"New\"=\"n\"\n"
                           "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\App\\OLD]\n"
                           "\"ignored\"=\"under a deleted key\"\n"
                           "[-HKLM\\SOFTWARE\\App\\NeverExisted\\Below]\n");
  file("a-base.reg", std::string(kHeader) +
                         "[HKLM\\SOFTWARE\\App]\n"
                         "\"Version\"=\"1\"\n\"Keep\"=\"k\"\n\"Drop\"=\"d\"\n"
                         "[HKLM\\SOFTWARE\\App\\Old\\Deeper]\n\"x\"=\"y\"\n"
                         "[HKLM\\SOFTWARE\\App\\Stay]\n");
  // Only .reg files are read: notes.txt is skipped, folder.reg is a folder and is skipped too, and
  // UPPER.REG shows that the extension matches in any case.
  file("notes.txt", "not a registry file at all");
  file("folder.reg/inner.reg", "neither is this");
  file("UPPER.REG", std::string(kHeader) + "[HKLM\\SOFTWARE\\Upper]\n");
  auto registry = load();
  ASSERT_TRUE(registry);
  auto app = open(*registry, kLm, "SOFTWARE\\App");
  ASSERT_TRUE(app);
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& [name, value] : enum_reg_values(*app)) {
    values.emplace_back(name, reg_value_to_text(value).value());
  }
  // Version keeps the spelling from a-base.reg but takes the value 2 from the update. Drop is
  // deleted, and New comes after the existing values.
  EXPECT_EQ(values, (std::vector<std::pair<std::string, std::string>>{
                        {"Version", "2"}, {"Keep", "k"}, {"New", "n"}}));
  // Deleting Old removes Deeper with it. The value after the deletion header creates nothing, and
  // deleting a key that never existed is not an error.
  EXPECT_EQ(enum_reg_subkey_names(*app), std::vector<std::string>{"Stay"});
  EXPECT_EQ(open_code(*registry, kLm, "SOFTWARE\\App\\Old"),
            win_error::kFileNotFound);
  EXPECT_EQ(open_code(*registry, kLm, "SOFTWARE\\App\\Old\\Deeper"),
            win_error::kFileNotFound);
  EXPECT_EQ(open_code(*registry, kLm, "SOFTWARE\\Upper"), win_error::kSuccess);
}

TEST_F(SimRegistryTest,
       NamesIgnoreCaseKeepFirstSpellingAndSubKeysSortAsOnWindows) {
  // Zeta is spelt this way first. The later headers ZETA\Sub and zeta reach the same key, and NAME
  // overwrites the data of Name while the first spelling stays.
  file("case.reg", std::string(kHeader) +
                       "[hkey_local_machine\\Software\\Zeta]\n"
                       "\"Name\"=\"first\"\n"
                       "\"other\"=\"o\"\n"
                       "[HKLM\\SOFTWARE\\alpha]\n"
                       "[HKLM\\SOFTWARE\\ZETA\\Sub]\n"
                       "[HKLM\\SOFTWARE\\zeta]\n"
                       "\"NAME\"=\"second\"\n"
                       "[HKLM\\SOFTWARE\\\xC3\x91"
                       "and\xC3\xBA]\n"
                       "\"\xC3\xA9t\xC3\xA9\"=\"summer\"\n");
  auto registry = load();
  ASSERT_TRUE(registry);
  auto software = open(*registry, kLm, "software");
  ASSERT_TRUE(software);
  // Sub-keys sort without regard to case, and the non-ASCII name comes after the ASCII ones.
  EXPECT_EQ(enum_reg_subkey_names(*software),
            (std::vector<std::string>{"alpha", "Zeta",
                                      "\xC3\x91"
                                      "and\xC3\xBA"}));
  auto zeta = open(*registry, kLm, "SOFTWARE\\zEtA");
  ASSERT_TRUE(zeta);
  EXPECT_EQ(read_reg_string(*zeta, "nAmE"), "second");
  const auto values = enum_reg_values(*zeta);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].first, "Name");
  EXPECT_EQ(values[1].first, "other");
  EXPECT_EQ(enum_reg_subkey_names(*zeta), std::vector<std::string>{"Sub"});
  // Letters beyond ASCII match in either case as well.
  auto accented = open(*registry, kLm,
                       "SOFTWARE\\\xC3\xB1"
                       "AND\xC3\x9A");
  ASSERT_TRUE(accented);
  EXPECT_EQ(read_reg_string(*accented, "\xC3\x89T\xC3\x89"), "summer");
}

TEST_F(SimRegistryTest, View32ReadsWow6432NodeUnderHklmSoftwareOnly) {
  file("views.reg",
       std::string(kHeader) +
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\n\"Bits\"=\"64\"\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Vendor\\App]\n"
           "\"Bits\"=\"32\"\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\OnlyThirtyTwo]\n"
           "[HKEY_LOCAL_MACHINE\\SYSTEM\\Setup]\n\"Bits\"=\"shared\"\n"
           "[HKEY_CURRENT_USER\\Software\\Vendor\\App]\n\"Bits\"=\"user\"\n");
  auto registry = load();
  ASSERT_TRUE(registry);
  struct Case {
    RegistryRoot root;
    const char* path;
    RegistryView view;
    std::optional<std::string> bits;
  };
  // The 32-bit view reads HKLM\SOFTWARE through WOW6432Node. A path that already names WOW6432Node
  // reads it in any view, and SYSTEM and current-user keys are the same in both views.
  const Case cases[] = {
      {kLm, "SOFTWARE\\Vendor\\App", RegistryView::kNative, "64"},
      {kLm, "SOFTWARE\\Vendor\\App", RegistryView::kView64, "64"},
      {kLm, "SOFTWARE\\Vendor\\App", RegistryView::kView32, "32"},
      {kLm, "software\\vendor\\app", RegistryView::kView32, "32"},
      {kLm, "SOFTWARE\\WOW6432Node\\Vendor\\App", RegistryView::kView32, "32"},
      {kLm, "SOFTWARE\\WOW6432Node\\Vendor\\App", RegistryView::kNative, "32"},
      {kLm, "SYSTEM\\Setup", RegistryView::kView32, "shared"},
      {kCu, "Software\\Vendor\\App", RegistryView::kView32, "user"},
      {kCu, "Software\\Vendor\\App", RegistryView::kNative, "user"},
  };
  for (const Case& c : cases) {
    auto key = open(*registry, c.root, c.path, c.view);
    ASSERT_TRUE(key) << c.path;
    EXPECT_EQ(read_reg_string(*key, "Bits"), c.bits) << c.path;
  }
  auto software32 = open(*registry, kLm, "SOFTWARE", RegistryView::kView32);
  ASSERT_TRUE(software32);
  // Listing SOFTWARE in the 32-bit view gives WOW6432Node's children.
  EXPECT_EQ(enum_reg_subkey_names(*software32),
            (std::vector<std::string>{"OnlyThirtyTwo", "Vendor"}));
  // OnlyThirtyTwo exists only below WOW6432Node, so the native view does not see it.
  EXPECT_EQ(open_code(*registry, kLm, "SOFTWARE\\OnlyThirtyTwo"),
            win_error::kFileNotFound);
}

TEST_F(SimRegistryTest, CurrentUserIsItsOwnHive) {
  file("hives.reg",
       std::string(kHeader) +
           "[HKEY_LOCAL_MACHINE\\Software\\Same]\n\"Where\"=\"machine\"\n"
           "[HKCU\\Software\\Same]\n\"Where\"=\"user\"\n"
           "[HKEY_CURRENT_USER\\Software\\UserOnly]\n");
  auto registry = load();
  ASSERT_TRUE(registry);
  // The same path under the two roots holds two different values, so the hives share nothing.
  auto machine = open(*registry, kLm, "Software\\Same");
  auto user = open(*registry, kCu, "Software\\Same");
  ASSERT_TRUE(machine && user);
  EXPECT_EQ(read_reg_string(*machine, "Where"), "machine");
  EXPECT_EQ(read_reg_string(*user, "Where"), "user");
  EXPECT_EQ(open_code(*registry, kLm, "Software\\UserOnly"),
            win_error::kFileNotFound);
  EXPECT_EQ(open_code(*registry, kCu, "Software\\UserOnly"),
            win_error::kSuccess);
}

TEST_F(SimRegistryTest, DeniedKeysAndEverythingBelowRefuseToOpen) {
  file("policies.reg", std::string(kHeader) +
                           "[HKLM\\SOFTWARE\\Policies\\X\\Sub]\n"
                           "[HKLM\\SOFTWARE\\Policies\\XY]\n"
                           "[HKLM\\SOFTWARE\\Vendor]\n"
                           "[HKLM\\SOFTWARE\\WOW6432Node\\Vendor]\n"
                           "[HKCU\\Software\\Locked]\n");
  // Denials may use long or short root names, any case and a trailing separator, and a denied key
  // need not exist in the files.
  auto registry = load({"HKLM\\SOFTWARE\\Policies\\X",
                        "hkey_current_user\\software\\locked\\",
                        "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Vendor",
                        "HKLM\\SOFTWARE\\NotInTheFiles"});
  ASSERT_TRUE(registry);
  struct Case {
    RegistryRoot root;
    const char* path;
    RegistryView view;
    std::int32_t code;
  };
  // A denial covers the key and everything below it, missing keys included, but it matches whole
  // components, so X does not cover XY. The denial on WOW6432Node\Vendor applies when the 32-bit
  // view redirects SOFTWARE\Vendor there, but not in the native view.
  const Case cases[] = {
      {kLm, "SOFTWARE\\Policies\\X", RegistryView::kNative,
       win_error::kAccessDenied},
      {kLm, "software\\policies\\x", RegistryView::kView64,
       win_error::kAccessDenied},
      {kLm, "SOFTWARE\\Policies\\X\\Sub", RegistryView::kNative,
       win_error::kAccessDenied},
      {kLm, "SOFTWARE\\Policies\\X\\Missing", RegistryView::kNative,
       win_error::kAccessDenied},
      {kLm, "SOFTWARE\\Policies\\XY", RegistryView::kNative,
       win_error::kSuccess},
      {kLm, "SOFTWARE\\Policies", RegistryView::kNative, win_error::kSuccess},
      {kLm, "SOFTWARE\\Policies\\Other", RegistryView::kNative,
       win_error::kFileNotFound},
      {kCu, "Software\\Locked", RegistryView::kNative,
       win_error::kAccessDenied},
      {kLm, "SOFTWARE\\Vendor", RegistryView::kNative, win_error::kSuccess},
      {kLm, "SOFTWARE\\Vendor", RegistryView::kView32,
       win_error::kAccessDenied},
      {kLm, "SOFTWARE\\NotInTheFiles", RegistryView::kNative,
       win_error::kAccessDenied},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_code(*registry, c.root, c.path, c.view), c.code) << c.path;
  }
  auto denied = open_reg_key(*registry, kLm, "SOFTWARE\\Policies\\X",
                             RegistryView::kNative);
  ASSERT_FALSE(denied.ok());
  // The portable open turns the port's access-denied code into ErrorKind::kAccessDenied.
  EXPECT_EQ(denied.error().kind, ErrorKind::kAccessDenied);
  // The parent still lists the denied key.
  auto policies = open(*registry, kLm, "SOFTWARE\\Policies");
  ASSERT_TRUE(policies);
  EXPECT_EQ(enum_reg_subkey_names(*policies),
            (std::vector<std::string>{"X", "XY"}));

  // A denial under HKEY_USERS, a root whose keys are not loaded, makes the whole load fail, and
  // the message names the denial.
  auto bad = sim::load_sim_registry(dir_.str(), {"HKEY_USERS\\S-1-5-18"});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("HKEY_USERS\\S-1-5-18"),
            std::string::npos);
}

TEST_F(SimRegistryTest, PortAnswersWithBufferSizes) {
  std::string long_text(3000, 'L');
  file("sizes.reg",
       std::string(kHeader) + "[HKLM\\SOFTWARE\\Sizes\\Child]\n" +
           "[HKLM\\SOFTWARE\\Sizes]\n\"Seven\"=\"abcdef\"\n\"Long\"=\"" +
           long_text + "\"\n");
  auto registry = load();
  ASSERT_TRUE(registry);
  auto key = open(*registry, kLm, "SOFTWARE\\Sizes");
  ASSERT_TRUE(key);
  RegistryKeyHandle& h = key->handle();

  // 'abcdef' plus its NUL is 7 UTF-16 units, or 14 bytes, so a 13-byte buffer gets kMoreData along
  // with the size needed.
  auto small = registry->query_value(h, "Seven", 13);
  EXPECT_EQ(small.code, win_error::kMoreData);
  EXPECT_EQ(small.required_size, 14u);
  EXPECT_EQ(registry->query_value(h, "Seven", 14).code, win_error::kSuccess);
  EXPECT_EQ(registry->query_value(h, "Absent", 14).code,
            win_error::kFileNotFound);

  // Name sizes count UTF-16 units including the NUL: Child needs 6, so 5 is too small.
  EXPECT_EQ(registry->enum_key(h, 0, 5).code,
            win_error::kMoreData);  // "Child" + NUL
  EXPECT_EQ(registry->enum_key(h, 0, 6).name, u"Child");
  EXPECT_EQ(registry->enum_key(h, 1, 6).code, win_error::kNoMoreItems);

  // Seven needs 6 name units, so 5 fails before the data is considered. With 6, the 13-byte data
  // buffer still falls one byte short.
  EXPECT_EQ(registry->enum_value(h, 0, 5, 100).code,
            win_error::kMoreData);  // name
  auto data_short = registry->enum_value(h, 0, 6, 13);
  EXPECT_EQ(data_short.code, win_error::kMoreData);
  EXPECT_EQ(data_short.required_size, 14u);
  auto fits = registry->enum_value(h, 0, 6, 14);
  EXPECT_EQ(fits.code, win_error::kSuccess);
  EXPECT_EQ(fits.name, u"Seven");
  // There are two values, at indexes 0 and 1, so index 2 is past the end.
  EXPECT_EQ(registry->enum_value(h, 2, 2048, 2048).code,
            win_error::kNoMoreItems);

  // A value larger than the first buffer comes through the portable reads.
  EXPECT_EQ(read_reg_string(*key, "Long"), long_text);
  const auto values = enum_reg_values(*key);
  ASSERT_EQ(values.size(), 2u);
  // 3000 characters plus the NUL make 3001 units, which is 6002 bytes.
  EXPECT_EQ(values[1].second.data.size(), 6002u);
}

TEST_F(SimRegistryTest, MissingFolderAndRootsNotSimulated) {
  {
    // With no registry folder the load still succeeds, giving an empty tree whose root opens with
    // an empty path.
    auto registry = load();
    ASSERT_TRUE(registry);
    EXPECT_EQ(open_code(*registry, kLm, "SOFTWARE"), win_error::kFileNotFound);
    auto root = open(*registry, kLm, "");
    ASSERT_TRUE(root);
    EXPECT_TRUE(enum_reg_subkey_names(*root).empty());
  }
  file("roots.reg", std::string(kHeader) +
                        "[HKEY_CLASSES_ROOT\\.txt]\n@=\"txtfile\"\n"
                        "[HKEY_USERS\\S-1-5-18\\Software]\n"
                        "[HKLM\\SOFTWARE\\Kept]\n");
  // Keys under roots other than HKLM and HKCU are left out without error, so the machine root
  // holds only SOFTWARE.
  auto registry = load();
  ASSERT_TRUE(registry);
  auto root = open(*registry, kLm, "");
  ASSERT_TRUE(root);
  EXPECT_EQ(enum_reg_subkey_names(*root), std::vector<std::string>{"SOFTWARE"});
}

std::string repeated(const std::string& piece, std::size_t count) {
  std::string text;
  // Reserving the full size avoids repeated regrowth for the million-copy case below.
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST_F(SimRegistryTest, FiveHundredTwelveLevelsAreRead) {
  testing::TempDir dir;
  // 512 components below the root are accepted; 513 are refused in the next test.
  dir.write("registry/deep.reg", std::string(kHeader) + "[HKLM" +
                                     repeated("\\k", 512) + "]\n\"v\"=\"x\"\n");
  EXPECT_TRUE(sim::load_sim_registry(dir.str(), {}).ok());
}

TEST_F(SimRegistryTest, MalformedFilesNameTheFileAndLine) {
  const std::string key = "[HKLM\\SOFTWARE\\A]\n";
  struct Case {
    std::string content;
    int line;
  };
  const Case cases[] = {
      {"", 1},
      {"REGEDIT5\n[HKLM\\SOFTWARE\\A]\n", 1},
      {"\n\nWindows Registry Editor Version 5.00\n\"a\"=\"b\"\n", 4},
      {std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\n", 3},
      {std::string(kHeader) + "[HKEY_LOCAL_MACHNE\\SOFTWARE]\n", 3},
      {std::string(kHeader) + "[HKLM\\SOFTWARE\\\\A]\n", 3},
      {std::string(kHeader) + "[HKLM\\SOFTWARE\\A\\]\n", 3},
      {std::string(kHeader) + "[-HKLM]\n", 3},
      {std::string(kHeader) + key + "\"a\"=\"unterminated\n", 4},
      {std::string(kHeader) + key + "\"unterminated=\"x\"\n", 4},
      {std::string(kHeader) + key + "\"p\"=\"C:\\Windows\"\n", 4},
      {std::string(kHeader) + key + "\"a\"=\"b\"x\n", 4},
      {std::string(kHeader) + key + "\"a\" \"b\"\n", 4},
      {std::string(kHeader) + key + "\"a\"=\n", 4},
      {std::string(kHeader) + key + "\"a\"=text\n", 4},
      {std::string(kHeader) + key + "\"d\"=dword:123456789\n", 4},
      {std::string(kHeader) + key + "\"d\"=dword:xyz\n", 4},
      {std::string(kHeader) + key + "\"d\"=dword:\n", 4},
      {std::string(kHeader) + key + "\"h\"=hex(1g):00\n", 4},
      {std::string(kHeader) + key + "\"h\"=hex():00\n", 4},
      {std::string(kHeader) + key + "\"h\"=hex(123456789):00\n", 4},
      {std::string(kHeader) + key + "\"h\"=hex 01\n", 4},
      {std::string(kHeader) + key + "\"h\"=hex:001\n", 4},
      {std::string(kHeader) + key + "\"h\"=hex:01,,02\n", 4},
      {std::string(kHeader) + key + "\"h\"=hex:01,02,\\\n  03,zz\n", 5},
      {std::string(kHeader) + key + "\"h\"=hex:01 02\n", 4},
      {std::string(kHeader) + key + "junk\n", 4},
      {std::string(kHeader) + key + "\"a\"=\"ok\"\n\"b\"=\"\xFF\"\n", 5},
      {std::string(kHeader) + "[HKCR\\.txt]\n@=bad\n", 4},
      // Deeper than Windows allows (512 levels); a million levels once
      // overflowed the stack when the key tree was freed.
      {std::string(kHeader) + "[HKLM" + repeated("\\k", 513) + "]\n", 3},
      {std::string(kHeader) + "[HKLM" + repeated("\\k", 1'000'000) + "]\n", 3},
      {utf16_file(u"Windows Registry Editor Version 5.00\r\n\r\n") + "x", 3},
      {utf16_file(u"Windows Registry Editor Version 5.00\r\n\r\n[HKLM\\A]\r\n"
                  u"\"a\"=dword:1x\r\n"),
       4},
  };
  for (const Case& c : cases) {
    // Each case gets its own temporary folder, so only broken.reg is loaded.
    testing::TempDir dir;
    dir.write("registry/broken.reg", c.content);
    auto loaded = sim::load_sim_registry(dir.str(), {});
    ASSERT_FALSE(loaded.ok()) << c.content;
    const std::string prefix = dir.str() + "/registry/broken.reg: line " +
                               std::to_string(c.line) + ": ";
    EXPECT_EQ(loaded.error().message.substr(0, prefix.size()), prefix)
        << loaded.error().message;
    EXPECT_EQ(loaded.error().kind, ErrorKind::kInvalid);
  }
}

// Damaged files of every kind are either read or refused with the file
// and a line; nothing else.
TEST_F(SimRegistryTest, ArbitraryBytesAreReadOrRefused) {
  // Two valid seeds, one UTF-8 and one UTF-16, between them using escapes, a continued line, a
  // value deletion, a key deletion and a default value.
  const std::string utf8 =
      std::string(kHeader) +
      "[HKLM\\SOFTWARE\\A]\n@=\"t\\\\x\\\"\"\n\"d\"=dword:0000000a\n"
      "\"h\"=hex(7):61,00,00,00,\\\n  00,00\n\"g\"=-\n[-HKCU\\B]\n";
  const std::string utf16 = utf16_file(
      u"Windows Registry Editor Version 5.00\r\n\r\n[HKCU\\Software\\B]\r\n"
      u"\"n\"=\"\u00e9\"\r\n\"q\"=hex(b):01,02,03,04,05,06,07,08\r\n");
  // A fixed seed makes every round repeat exactly from run to run.
  std::mt19937 random(20240611);
  const std::string label = "fuzz.reg";
  for (int round = 0; round < 4000; ++round) {
    // Even rounds damage the UTF-8 seed and odd rounds the UTF-16 one, with one to six edits each.
    std::string bytes = round % 2 == 0 ? utf8 : utf16;
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0:
          bytes[at] = static_cast<char>(random() % 256);
          break;
        case 1:
          bytes.erase(at, 1 + random() % 3);
          break;
        case 2:
          // The literal has 13 visible characters, and index 13 is its terminating NUL, so a NUL
          // byte may be inserted too.
          bytes.insert(at, 1, "\\\"[]\n\r;@=-:,("[random() % 14]);
          break;
        default:
          // Truncates the text so it ends just after the chosen byte.
          bytes.resize(at + 1);
          break;
      }
      // An erase can empty a short text; one byte keeps the next random() % bytes.size() from
      // dividing by zero.
      if (bytes.empty()) bytes = "x";
    }
    // Parses in memory, with label used as the file name in messages.
    auto parsed = sim::parse_reg_file(bytes, label);
    if (!parsed.ok()) {
      // rfind with position 0 returns 0 only when the message starts with the label and ': line '.
      EXPECT_EQ(parsed.error().message.rfind(label + ": line ", 0), 0u)
          << parsed.error().message;
    }
  }
}

}  // namespace
}  // namespace quilmor
