/*
 * Tests how .env settings are parsed and loaded. parse_env_text splits text into name and value
 * pairs by line rules. Through EnvFileTest, load_env_file looks in the current directory, then its
 * parent, then the agent's ProgramData folder, and reads only the first place where something
 * exists. It fills a MemoryEnvironment without overwriting values already set. Each load builds a
 * fresh simulated file system, so a test can change files between loads, and warning_ keeps the
 * single line load_env_file returns.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include "common/unicode.h"
#include "support/machine_fixture.h"
#include "support/fakes.h"
#include "support/temp_dir.h"
#include "support/unreadable_settings.h"

namespace quilmor {
namespace {

using testing::MemoryEnvironment;
using testing::TempDir;

TEST(EnvText, LineRules) {
  struct Case {
    const char* line;
    const char* name;  // nullptr: the line sets nothing
    const char* value;
  };
  // Worked rules: quotes are trimmed from each end on their own, so "mixed' gives mixed and
  // """many"" gives many. A # after a value is kept, and Unicode spaces around name and value are
  // trimmed like ASCII ones.
  const Case cases[] = {
      {"DB_HOST = 10.0.0.5", "DB_HOST", "10.0.0.5"},
      {"  KEY=a=b  ", "KEY", "a=b"},
      {"KEY=\"  spaced  \"", "KEY", "  spaced  "},
      {"KEY='single'", "KEY", "single"},
      {"KEY=\"mixed'", "KEY", "mixed"},
      {"KEY='\"inner\"'", "KEY", "\"inner\""},
      {"KEY=\"\"\"many\"\"", "KEY", "many"},
      {"KEY=value # kept", "KEY", "value # kept"},
      {"KEY=", "KEY", ""},
      {"\u00A0\u3000KEY\u2003=\u2028v\u0085", "KEY", "v"},
      {"   # comment=1", nullptr, nullptr},
      {"no equals sign", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_env_text(c.line);
    if (c.name == nullptr) {
      EXPECT_TRUE(parsed.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(parsed.size(), 1u) << c.line;
    EXPECT_EQ(parsed[0].name, c.name) << c.line;
    EXPECT_EQ(parsed[0].value, c.value) << c.line;
  }
}

TEST(EnvText, SplitsLinesAtLineFeedsAndDropsCarriageReturns) {
  // Lines split only at line feeds, so "C=3\r\r\n" leaves "3\r\r", and its trailing carriage
  // returns are trimmed as white space.
  const auto parsed = parse_env_text("A=1\r\nB=2\nC=3\r\r\nD=4");
  ASSERT_EQ(parsed.size(), 4u);
  EXPECT_EQ(parsed[0].value, "1");
  EXPECT_EQ(parsed[1].value, "2");
  EXPECT_EQ(parsed[2].value, "3");  // the extra CR is trimmed as white space
  EXPECT_EQ(parsed[3].name, "D");
}

class EnvFileTest : public ::testing::Test {
 protected:
  EnvFileTest() {
    dir_.write("drive_c/.keep", "");
    dir_.write("site/sub/.keep", "");
    // Points ProgramData at C:\ProgramData so the agent's folder resolves on the simulated
    // drive_c.
    env_.values["ProgramData"] = "C:\\ProgramData";
  }

  void load(std::optional<std::string> cwd) {
    // A nullopt cwd stands for an unknown current directory, in which case only the ProgramData
    // place is tried.
    const auto fs = testing::make_sim_file_system(dir_.str(), std::move(cwd));
    warning_ = load_env_file(env_, *fs);
  }
  std::string cwd() const { return dir_.str() + "/site/sub"; }
  // The agent's own .env, as its install step leaves it: its folder and the
  // file closed to everyone else.
  void write_own_env(const std::string& text) {
    dir_.write("drive_c/ProgramData/Quilmor/.env", text);
    // Owner-only permissions on the folder and the file are what the loader accepts as the agent's
    // own; TheSharedEnvIsLoadedOnlyWhenItIsTheAgentsOwn shows wider ones are refused.
    std::filesystem::permissions(dir_.path() / "drive_c/ProgramData/Quilmor",
                                 std::filesystem::perms::owner_all);
    std::filesystem::permissions(
        dir_.path() / "drive_c/ProgramData/Quilmor/.env",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  TempDir dir_;
  MemoryEnvironment env_;
  std::optional<std::string> warning_;
};

TEST_F(EnvFileTest, FirstLocationThatExistsIsTheOnlyOneRead) {
  dir_.write("site/sub/.env", "FROM=cwd\n");
  dir_.write("site/.env", "FROM=parent\nPARENT=1\n");
  write_own_env("FROM=programdata\n");
  load(cwd());
  EXPECT_EQ(env_.values["FROM"], "cwd");
  // Only the first file found is read; nothing from the parent's file is merged in.
  EXPECT_EQ(env_.values.count("PARENT"), 0u);
}

TEST_F(EnvFileTest, ParentThenProgramDataAreTriedInOrder) {
  dir_.write("site/.env", "FROM=parent\n");
  write_own_env("FROM=programdata\n");
  load(cwd());
  EXPECT_EQ(env_.values["FROM"], "parent");

  std::filesystem::remove(dir_.path() / "site/.env");
  // Variables already set are never overwritten, so the value from the earlier load stays.
  load(cwd());  // FROM is now set: it stays
  EXPECT_EQ(env_.values["FROM"], "parent");
  env_.values.erase("FROM");
  load(cwd());
  EXPECT_EQ(env_.values["FROM"], "programdata");
}

TEST_F(EnvFileTest, UnknownCurrentDirectoryTriesOnlyProgramData) {
  write_own_env("FROM=programdata\n");
  load(std::nullopt);
  EXPECT_EQ(env_.values["FROM"], "programdata");
}

TEST_F(EnvFileTest, FolderNamedEnvStopsTheSearch) {
  // A folder named .env counts as found, so the parent's file is never read.
  dir_.write("site/sub/.env/inside", "");
  dir_.write("site/.env", "FROM=parent\n");
  load(cwd());
  EXPECT_EQ(env_.values.count("FROM"), 0u);
}

TEST_F(EnvFileTest, ExistingVariablesWinAndFirstAssignmentWins) {
  env_.values["DB_HOST"] = "scheduler";
  dir_.write("site/sub/.env", "DB_HOST=file\nNAME=first\nNAME=second\n");
  load(cwd());
  EXPECT_EQ(env_.values["DB_HOST"], "scheduler");
  // The environment beats the file, and within the file the first assignment of a name beats later
  // ones.
  EXPECT_EQ(env_.values["NAME"], "first");
}

TEST_F(EnvFileTest, InvalidUtf8LoadsNothing) {
  dir_.write("site/sub/.env", "A=1\nB=\xC3\x28\n");
  // One invalid byte sequence rejects the whole file, so even the valid line A=1 is not loaded.
  load(cwd());
  EXPECT_EQ(env_.values.count("A"), 0u);
}

TEST_F(EnvFileTest, RefusedLinesAreSkippedAndTheRestLoads) {
  env_.refused.insert("REFUSED");
  using namespace std::string_literals;
  // The s literal keeps the NUL bytes a C string would cut off. Each of the empty name, the
  // refused name, the NUL in a name and the NUL in a value drops only its own line.
  dir_.write("site/sub/.env",
             "=empty\nREFUSED=1\nNUL\0NAME=1\nVALUE=a\0b\nOK=yes\n"s);
  load(cwd());
  EXPECT_EQ(env_.values.count("REFUSED"), 0u);
  EXPECT_EQ(env_.values.count(""), 0u);
  EXPECT_EQ(env_.values.count("VALUE"), 0u);
  EXPECT_EQ(env_.values["OK"], "yes");
}

TEST_F(EnvFileTest, LinesLongerThanOneReadLoadWhole) {
  // 100 KiB values span more than one read of the file.
  const std::string long_value(100 * 1024, 'v');
  // The comment line is also over 100 KiB, so skipping it must cross read boundaries too.
  dir_.write("site/sub/.env", "# " + std::string(100 * 1024, '#') +
                                  "\nLONG=" + long_value + "\nLAST=found\n");
  load(cwd());
  EXPECT_EQ(env_.values["LONG"], long_value);
  EXPECT_EQ(env_.values["LAST"], "found");
  // A count of three proves the long comment line set nothing.
  EXPECT_EQ(env_.values.size(), 3u);  // ProgramData, LONG and LAST
}

// Whatever sits at a .env place stops the search there; only a regular
// file within the bound is read, and anything else is named in one line.
TEST_F(EnvFileTest, OnlyARegularFileWithinTheBoundIsRead) {
  dir_.write("good.env", "FROM=linked\n");
  write_own_env("FROM=programdata\n");
  const struct {
    const char* place;
    std::string folder;
    std::optional<std::string> cwd;
  } places[] = {
      {"current directory", "site/sub", cwd()},
      {"parent", "site", cwd()},
      {"ProgramData", "drive_c/ProgramData/Quilmor", std::nullopt},
  };
  for (const auto& place : places) {
    for (const auto& c : testing::unreadable_settings_files(
             dir_.path() / "good.env", "FROM=planted")) {
      SCOPED_TRACE(std::string(place.place) + ": " + c.what);
      const auto at = dir_.path() / place.folder / ".env";
      const auto saved = dir_.path() / "saved.env";
      // The agent's own .env is moved aside for each case and put back after it.
      if (std::filesystem::exists(at)) std::filesystem::rename(at, saved);
      c.place(at);
      // Erasing FROM first means any value loaded from the planted file shows up.
      env_.values.erase("FROM");
      load(place.cwd);
      EXPECT_EQ(env_.values.count("FROM"), 0u) << env_.values["FROM"];
      // In the agent's own folder, an entry that is not a file of its own
      // is left unread without a word here: the run moves it aside and
      // names it then.
      if (!place.cwd) {
        // In the ProgramData folder no warning comes back from the loader.
        EXPECT_FALSE(warning_.has_value()) << *warning_;
        std::filesystem::remove(at);
        if (std::filesystem::exists(saved)) std::filesystem::rename(saved, at);
        continue;
      }
      ASSERT_TRUE(warning_.has_value());
      EXPECT_TRUE(warning_->starts_with("[!] No se aplica ")) << *warning_;
      EXPECT_NE(warning_->find(".env ("), std::string::npos) << *warning_;
      EXPECT_NE(warning_->find(c.reason), std::string::npos) << *warning_;
      // The warning must stay on one line.
      EXPECT_EQ(warning_->find('\n'), std::string::npos);
      std::filesystem::remove(at);
      if (std::filesystem::exists(saved)) std::filesystem::rename(saved, at);
    }
  }
  // With every place restored, the agent's own file loads again and gives no warning.
  load(cwd());
  EXPECT_EQ(env_.values["FROM"], "programdata");
  EXPECT_FALSE(warning_.has_value());
}

// A .env in the agent's folder that other users could have written or
// read is never loaded: it could name another server and custody key.
TEST_F(EnvFileTest, TheSharedEnvIsLoadedOnlyWhenItIsTheAgentsOwn) {
  write_own_env("FROM=programdata\n");
  const auto folder = dir_.path() / "drive_c/ProgramData/Quilmor";
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    fs::path path;
    fs::perms perms;
  } cases[] = {
      {"a folder users may write to", folder, fs::perms::all},
      {"a file users may read", folder / ".env",
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rewriting restores owner-only permissions before each case changes one of them.
    write_own_env("FROM=programdata\n");
    fs::permissions(c.path, c.perms);
    env_.values.erase("FROM");
    load(std::nullopt);
    EXPECT_EQ(env_.values.count("FROM"), 0u);
  }
  write_own_env("FROM=programdata\n");
  load(std::nullopt);
  EXPECT_EQ(env_.values["FROM"], "programdata");
}

// Notepad's encodings: a UTF-8 mark before the first name, and UTF-16 in
// either byte order with its mark.
TEST_F(EnvFileTest, ByteOrderMarksAndUtf16AreReadAsText) {
  const std::string text =
      "DB_HOST=db.example\r\nDB_NAME=inventario \u00f1\r\n";
  std::string le = "\xFF\xFE";
  std::string be = "\xFE\xFF";
  for (const char16_t unit : utf8_to_utf16(text)) {
    // Each UTF-16 unit is written low byte first for little-endian and high byte first for
    // big-endian, after its byte order mark.
    le += static_cast<char>(unit & 0xff);
    le += static_cast<char>(unit >> 8);
    be += static_cast<char>(unit >> 8);
    be += static_cast<char>(unit & 0xff);
  }
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + text},
      {"UTF-16LE", le},
      {"UTF-16BE", be},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    env_.values.erase("DB_HOST");
    env_.values.erase("DB_NAME");
    dir_.write("site/sub/.env", c.bytes);
    load(cwd());
    EXPECT_EQ(env_.values["DB_HOST"], "db.example");
    EXPECT_EQ(env_.values["DB_NAME"], "inventario \u00f1");
    EXPECT_FALSE(warning_.has_value()) << *warning_;
  }
  // Broken UTF-16 loads nothing, and says so.
  dir_.write("site/sub/.env", le.substr(0, le.size() - 1));
  env_.values.erase("DB_HOST");
  load(cwd());
  EXPECT_EQ(env_.values.count("DB_HOST"), 0u);
  ASSERT_TRUE(warning_.has_value());
  EXPECT_NE(warning_->find("UTF-16"), std::string::npos) << *warning_;
}

}  // namespace
}  // namespace quilmor
