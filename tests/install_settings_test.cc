/*
 * Tests the install-settings step on a simulated machine kept in a temp directory. merge_env_text
 * is checked on its own as a line-level merge of NAME=value assignments into existing .env text.
 * install_settings is then run with plain or hex-encoded arguments, and the tests read back the
 * .env bytes, the folder permissions and the fake console. The cases cover a first install,
 * upgrades that keep or replace lines, old files in other encodings, refused arguments, a run
 * without elevation, and names given twice. Every refusal must leave the .env, or the missing
 * folder, exactly as it was.
 */
#include "install_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <utility>

#include "support/fakes.h"
#include "support/machine_fixture.h"
#include "support/temp_dir.h"
#include "support/hex_text.h"

namespace quilmor {
namespace {

// Each case traces one merge rule. A given name replaces its first uncommented line in place, and
// later lines of that name are dropped even with spaces around the name or the '='. Names not yet
// present are appended in the order given. Kept lines come back with LF endings, and a missing
// final newline is added.
TEST(MergeEnvText, ReplacesOnlyTheGivenNames) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<EnvAssignment> given;
    const char* merged;
  };
  const Case cases[] = {
      {"an empty file gets the lines in the order given",
       "",
       {{"DB_HOST", "db1"}, {"DB_USER", "agente"}},
       "DB_HOST=db1\nDB_USER=agente\n"},
      {"the first line of a name is replaced in place",
       "# central\nDB_HOST=old\nDB_PORT=3306\n",
       {{"DB_HOST", "new"}},
       "# central\nDB_HOST=new\nDB_PORT=3306\n"},
      {"later lines of that name are dropped",
       "DB_HOST=a\nDB_NAME=x\n DB_HOST = b\n",
       {{"DB_HOST", "c"}},
       "DB_HOST=c\nDB_NAME=x\n"},
      {"a commented line is not the setting",
       "#DB_HOST=old\n",
       {{"DB_HOST", "new"}},
       "#DB_HOST=old\nDB_HOST=new\n"},
      {"names not given stay as written, quotes and all",
       "DB_PASSWORD=\"  spaced  \"\r\nAUTO_CLEAN=0",
       {{"DB_HOST", "h"}},
       "DB_PASSWORD=\"  spaced  \"\nAUTO_CLEAN=0\nDB_HOST=h\n"},
      {"nothing given keeps every line", "A=1\n\nB=2\n", {}, "A=1\n\nB=2\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_env_text(c.text, c.given), c.merged) << c.name;
  }
}

// Fixture for a simulated machine rooted at the temp directory, with offline fake ports whose
// console and elevation token the tests read and change. dir_ and ports_ are declared before fs_
// and platform_, so both already exist when the initializers use them.
class InstallSettingsTest : public ::testing::Test {
 protected:
  InstallSettingsTest()
      : fs_(testing::make_sim_file_system(dir_.str())),
        platform_(ports_.platform(*fs_)) {
    // Creates only the drive_c folder, so tests can tell whether a run created
    // drive_c/ProgramData/Quilmor.
    dir_.write("drive_c/.keep", "");
  }

  // Prepends the program name and --install-settings, so each string passed in is one NAME=value
  // argument; returns install_settings' exit status.
  int run(std::vector<std::string> settings) {
    settings.insert(settings.begin(),
                    {"quilmor-agent.exe", "--install-settings"});
    return install_settings(platform_, settings);
  }
  std::string env_text() const { return dir_.read(kEnv); }
  bool exists(const std::string& relative) const {
    return std::filesystem::exists(dir_.path() / relative);
  }

  // Path of the .env relative to the temp directory; env_text reads it raw, so line endings and
  // encodings show exactly as written.
  static constexpr const char* kEnv = "drive_c/ProgramData/Quilmor/.env";
  testing::TempDir dir_;
  testing::OfflinePorts ports_;
  std::unique_ptr<FileSystem> fs_;
  Platform platform_;
};

TEST_F(InstallSettingsTest, WritesTheFoldersAndTheGivenSettings) {
  // DB_PORT with an empty value writes no line, while ';', spaces, '#' and a second '=' pass into
  // a value unchanged; the written lines follow argument order.
  EXPECT_EQ(run({"DB_HOST=db1;db2", "DB_PORT=", "DB_PASSWORD=p a#ss=word"}), 0);
  EXPECT_EQ(env_text(), "DB_HOST=db1;db2\nDB_PASSWORD=p a#ss=word\n");
  EXPECT_TRUE(exists("drive_c/ProgramData/Quilmor/logs"));
  EXPECT_TRUE(exists("drive_c/ProgramData/Quilmor/cache"));
  // The folder is private: group and others have no access to the .env.
  const auto perms =
      std::filesystem::status(dir_.path() / "drive_c/ProgramData/Quilmor")
          .permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all |
                     std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  // Stdout lists the names written, comma-separated, while the password value must not appear
  // anywhere in it.
  EXPECT_NE(ports_.console.stdout_text.find("DB_HOST, DB_PASSWORD"),
            std::string::npos);
  // The password is named, never shown.
  EXPECT_EQ(ports_.console.stdout_text.find("p a#ss"), std::string::npos);
}

// An empty value means keep. Running each installable name with an empty value leaves the bytes
// untouched, including the CRLF and the missing final newline. Only a real value makes the file be
// rewritten, with endings normalized as merge_env_text does.
TEST_F(InstallSettingsTest, AnUpgradeWithoutValuesKeepsTheFileAsItIs) {
  dir_.write(kEnv, "# a mano\nDB_HOST=kept\r\nDB_USER=u");
  // As an earlier install left it: for its owner only.
  std::filesystem::permissions(dir_.path() / kEnv,
                               std::filesystem::perms::owner_read |
                                   std::filesystem::perms::owner_write);
  for (const std::string& name : installable_settings()) {
    ASSERT_EQ(run({name + "="}), 0) << name;
  }
  EXPECT_EQ(env_text(), "# a mano\nDB_HOST=kept\r\nDB_USER=u");
  EXPECT_EQ(run({"DB_USER=nuevo"}), 0);
  EXPECT_EQ(env_text(), "# a mano\nDB_HOST=kept\nDB_USER=nuevo\n");
}

// A .env saved by Notepad (a UTF-8 mark, UTF-16) keeps its lines as text
// when an upgrade merges into it; one in no encoding the agent reads is
// left as it was and nothing is written.
TEST_F(InstallSettingsTest, AnUpgradeReadsTheOldEnvAsTheAgentReadsIt) {
  static constexpr char kUtf16le[] =
      "\xFF\xFE" "D\0B\0_\0U\0S\0E\0R\0=\0u\0\n\0";
  // The length constructor keeps the embedded NUL bytes that a plain char* constructor would stop
  // at; the minus one drops the literal's terminator.
  const std::string utf16le(kUtf16le, sizeof kUtf16le - 1);
  const struct {
    const char* what;
    std::string old_text;
    int status;
    std::string after;
  } cases[] = {
      {"a UTF-8 mark", "\xEF\xBB\xBF" "DB_USER=u\n", 0,
       "DB_USER=u\nDB_HOST=h\n"},
      {"UTF-16LE", utf16le, 0, "DB_USER=u\nDB_HOST=h\n"},
      {"no encoding", "DB_USER=\xFF\n", 4, "DB_USER=\xFF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A normal install first makes the folder and .env the agent's own, and then the old text is
    // swapped in with owner-only permissions.
    ASSERT_EQ(run({"DB_NAME=first"}), 0);  // the folder and .env, the agent's
    dir_.write(kEnv, c.old_text);
    std::filesystem::permissions(dir_.path() / kEnv,
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write);
    // A file in no readable encoding gives status 4 and is left byte for byte. The marked files
    // are rewritten as plain UTF-8 lines with DB_HOST appended.
    EXPECT_EQ(run({"DB_HOST=h"}), c.status);
    EXPECT_EQ(env_text(), c.after);
  }
}

// Every argument is validated before anything is created. So even with DB_HOST=ok first, each list
// fails with status 2 and an "[X] " error, and no Quilmor folder appears. The refused lists are an
// unknown name, no '=', a lowercase name, a newline, a leading space and surrounding quotes.
TEST_F(InstallSettingsTest, RefusedArgumentsWriteNothing) {
  const std::vector<std::string> refused[] = {
      {"DB_HOST=ok", "DB_HOSTNAME=x"},
      {"DB_HOST"},
      {"db_host=lower"},
      {"DB_PASSWORD=two\nlines"},
      {"DB_PASSWORD= leading space"},
      {"DB_PASSWORD=\"quoted\""},
  };
  for (const auto& arguments : refused) {
    // Cleared each pass so the "[X] " search sees only this case's output.
    ports_.console.stderr_text.clear();
    EXPECT_EQ(run(arguments), 2) << arguments.back();
    EXPECT_NE(ports_.console.stderr_text.find("[X] "), std::string::npos);
    EXPECT_FALSE(exists("drive_c/ProgramData/Quilmor")) << arguments.back();
  }
}

TEST_F(InstallSettingsTest, NotElevatedWritesNothing) {
  // With the fake elevation token at zero the run ends with status 1 and creates no folder.
  ports_.elevation.token = 0u;
  EXPECT_EQ(run({"DB_HOST=h"}), 1);
  EXPECT_FALSE(exists("drive_c/ProgramData/Quilmor"));
}

// The custody public key copy: install_custody_key_test.cc.

// The package's intake (hex values) and a name given twice.

std::string hex_of(std::string_view text) { return testing::hex_digits(text); }

// run_hex passes --install-settings-hex and sends each value as hex_of digits, so quotes,
// backslashes, spaces and non-ASCII bytes reach install_settings as hex digits only.
class InstallSettingsHexTest : public InstallSettingsTest {
 protected:
  int run_hex(const std::vector<std::pair<std::string, std::string>>& given) {
    std::vector<std::string> arguments = {"quilmor-agent.exe",
                                          "--install-settings-hex"};
    for (const auto& [name, value] : given) {
      arguments.push_back(name + "=" + hex_of(value));
    }
    return install_settings(platform_, arguments);
  }
};

// Each value must land in the .env verbatim and parse back equal, with no escaping. An embedded "
// DB_HOST=evil" must not become a separate setting, which is why read_back must hold exactly three
// entries.
TEST_F(InstallSettingsHexTest, AwkwardValuesReachTheEnvExactly) {
  const char* values[] = {
      "Zq9\\",
      "a\\\\",
      "a\"b",
      "x\" DB_HOST=evil",
      "with spaces in",
      "contrase\xc3\xb1"
      "a",
      "%PATH%",
      "[DB_HOST]",
      "a;b",
      "\\\\server\\share\\ca.pem",
      "p a#ss=word\"\\",
  };
  // Each pass gives the same three names, so every run replaces the lines in place and the
  // expected text stays three lines long.
  for (const char* value : values) {
    ASSERT_EQ(run_hex({{"DB_HOST", "h"},
                       {"DB_PASSWORD", value},
                       {"DB_NAME", "infraestructura"}}),
              0)
        << value;
    EXPECT_EQ(env_text(), std::string("DB_HOST=h\nDB_PASSWORD=") + value +
                              "\nDB_NAME=infraestructura\n")
        << value;
    const auto read_back = parse_env_text(env_text());
    ASSERT_EQ(read_back.size(), 3u) << value;
    EXPECT_EQ(read_back[1].value, value);
  }
}

TEST_F(InstallSettingsHexTest, AnUpgradeReplacesOnlyTheGivenLines) {
  // The .env an earlier install wrote.
  ASSERT_EQ(run({"DB_HOST=old", "DB_USER=u", "DB_PASSWORD=viejo"}), 0);
  // In the hex form an empty value also keeps the line: DB_HOST stays "old", DB_USER is untouched,
  // and DB_PASSWORD is replaced in place with its trailing backslash.
  EXPECT_EQ(run_hex({{"DB_HOST", ""}, {"DB_PASSWORD", "nuevo\\"}}), 0);
  EXPECT_EQ(env_text(), "DB_HOST=old\nDB_USER=u\nDB_PASSWORD=nuevo\\\n");
}

// Every case must return status 2, print stderr that starts with "[X] " and contains the case's
// message, and leave the .env bytes equal to before. The cases are values one .env line cannot
// carry back unchanged, an odd digit count, non-hex characters, digits that decode to invalid
// UTF-8, an unknown name, and the plain flag inside the hex form.
TEST_F(InstallSettingsHexTest, RefusedValuesLeaveTheEnvAsItWas) {
  const std::string before = "DB_HOST=kept\nDB_PASSWORD=viejo\n";
  ASSERT_EQ(run({"DB_HOST=kept", "DB_PASSWORD=viejo"}), 0);
  ASSERT_EQ(env_text(), before);
  struct Case {
    std::vector<std::string> arguments;
    const char* line;
  };
  const Case cases[] = {
      // Values the .env cannot hold back unchanged.
      {{"DB_PASSWORD=" + hex_of(" leading")}, "no cabe en una línea"},
      {{"DB_PASSWORD=" + hex_of("trailing ")}, "no cabe en una línea"},
      {{"DB_PASSWORD=" + hex_of("\"quoted\"")}, "no cabe en una línea"},
      {{"DB_PASSWORD=" + hex_of("two\nlines")}, "no cabe en una línea"},
      // Digits that are not hex of text.
      {{"DB_HOST=" + hex_of("ok"), "DB_PASSWORD=5a7"}, "impar"},
      {{"DB_PASSWORD=Zq9\\"}, "no son cifras"},
      {{"DB_PASSWORD=c3"}, "UTF-8"},
      // A setting not known, and the plain form's flag inside this one.
      {{"DB_HOSTNAME=68"}, "Ajuste no admitido en --install-settings-hex"},
      {{"--install-settings", "DB_HOST=x"}, "Ajuste no admitido"},
  };
  for (const Case& c : cases) {
    ports_.console.stderr_text.clear();
    std::vector<std::string> arguments = {"quilmor-agent.exe",
                                          "--install-settings-hex"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(install_settings(platform_, arguments), 2) << c.arguments.back();
    // rfind with position 0 can only match at the start, so comparing with 0 tests a prefix.
    EXPECT_EQ(ports_.console.stderr_text.rfind("[X] ", 0), 0u)
        << ports_.console.stderr_text;
    EXPECT_NE(ports_.console.stderr_text.find(c.line), std::string::npos)
        << ports_.console.stderr_text;
    EXPECT_EQ(env_text(), before) << c.arguments.back();
  }
}

// A duplicate name is refused with status 2 in both forms, even when the values are equal or the
// first one is empty. In every case the existing .env, or on a fresh install the absent folder,
// stays as it was.
TEST_F(InstallSettingsHexTest, ANameGivenTwiceIsRefusedInEitherForm) {
  const std::string before = "DB_HOST=kept\n";
  ASSERT_EQ(run({"DB_HOST=kept"}), 0);
  ASSERT_EQ(env_text(), before);
  const std::vector<std::string> plain[] = {
      {"DB_HOST=a", "DB_HOST=b"},
      {"DB_HOST=same", "DB_USER=u", "DB_HOST=same"},
      {"DB_HOST=", "DB_HOST=b"},  // an empty one counts as given
  };
  for (const auto& arguments : plain) {
    ports_.console.stderr_text.clear();
    EXPECT_EQ(run(arguments), 2) << arguments.back();
    EXPECT_NE(ports_.console.stderr_text.find(
                  "[X] DB_HOST aparece más de una vez en --install-settings:"),
              std::string::npos)
        << ports_.console.stderr_text;
    EXPECT_EQ(env_text(), before);
  }
  ports_.console.stderr_text.clear();
  EXPECT_EQ(run_hex({{"DB_PASSWORD", "a"}, {"DB_PASSWORD", "b"}}), 2);
  EXPECT_NE(ports_.console.stderr_text.find(
                "[X] DB_PASSWORD aparece más de una vez en "
                "--install-settings-hex:"),
            std::string::npos)
      << ports_.console.stderr_text;
  EXPECT_EQ(env_text(), before);
  // Nor on a fresh install.
  std::filesystem::remove_all(dir_.path() / "drive_c/ProgramData");
  EXPECT_EQ(run({"DB_HOST=a", "DB_HOST=b"}), 2);
  EXPECT_FALSE(exists("drive_c/ProgramData/Quilmor"));
}

}  // namespace
}  // namespace quilmor
