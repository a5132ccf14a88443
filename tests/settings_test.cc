#include "settings.h"

#include <gtest/gtest.h>

#include "support/machine_fixture.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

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
    env_.values["ProgramData"] = "C:\\ProgramData";
  }

  void load(std::optional<std::string> cwd) {
    const auto fs = testing::make_sim_file_system(dir_.str(), std::move(cwd));
    load_env_file(env_, *fs);
  }
  std::string cwd() const { return dir_.str() + "/site/sub"; }

  TempDir dir_;
  MemoryEnvironment env_;
};

TEST_F(EnvFileTest, FirstLocationThatExistsIsTheOnlyOneRead) {
  dir_.write("site/sub/.env", "FROM=cwd\n");
  dir_.write("site/.env", "FROM=parent\nPARENT=1\n");
  dir_.write("drive_c/ProgramData/Quilmor/.env", "FROM=programdata\n");
  load(cwd());
  EXPECT_EQ(env_.values["FROM"], "cwd");
  EXPECT_EQ(env_.values.count("PARENT"), 0u);
}

TEST_F(EnvFileTest, ParentThenProgramDataAreTriedInOrder) {
  dir_.write("site/.env", "FROM=parent\n");
  dir_.write("drive_c/ProgramData/Quilmor/.env", "FROM=programdata\n");
  load(cwd());
  EXPECT_EQ(env_.values["FROM"], "parent");

  std::filesystem::remove(dir_.path() / "site/.env");
  load(cwd());  // FROM is now set: it stays
  EXPECT_EQ(env_.values["FROM"], "parent");
  env_.values.erase("FROM");
  load(cwd());
  EXPECT_EQ(env_.values["FROM"], "programdata");
}

TEST_F(EnvFileTest, UnknownCurrentDirectoryTriesOnlyProgramData) {
  dir_.write("drive_c/ProgramData/Quilmor/.env", "FROM=programdata\n");
  load(std::nullopt);
  EXPECT_EQ(env_.values["FROM"], "programdata");
}

TEST_F(EnvFileTest, FolderNamedEnvStopsTheSearch) {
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
  EXPECT_EQ(env_.values["NAME"], "first");
}

TEST_F(EnvFileTest, InvalidUtf8LoadsNothing) {
  dir_.write("site/sub/.env", "A=1\nB=\xC3\x28\n");
  load(cwd());
  EXPECT_EQ(env_.values.count("A"), 0u);
}

TEST_F(EnvFileTest, RefusedLinesAreSkippedAndTheRestLoads) {
  env_.refused.insert("REFUSED");
  using namespace std::string_literals;
  dir_.write("site/sub/.env",
             "=empty\nREFUSED=1\nNUL\0NAME=1\nVALUE=a\0b\nOK=yes\n"s);
  load(cwd());
  EXPECT_EQ(env_.values.count("REFUSED"), 0u);
  EXPECT_EQ(env_.values.count(""), 0u);
  EXPECT_EQ(env_.values.count("VALUE"), 0u);
  EXPECT_EQ(env_.values["OK"], "yes");
}

TEST_F(EnvFileTest, LargeFileLoads) {
  std::string text;
  while (text.size() < 50u * 1024 * 1024) text += "# padding line\n";
  text += "LAST=found\n";
  dir_.write("site/sub/.env", text);
  load(cwd());
  EXPECT_EQ(env_.values["LAST"], "found");
}

}  // namespace
}  // namespace quilmor
