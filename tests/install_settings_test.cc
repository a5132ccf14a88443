#include "install_settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fakes.h"
#include "support/machine_fixture.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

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

class InstallSettingsTest : public ::testing::Test {
 protected:
  InstallSettingsTest()
      : fs_(testing::make_sim_file_system(dir_.str())),
        platform_(ports_.platform(*fs_)) {
    dir_.write("drive_c/.keep", "");
  }

  int run(std::vector<std::string> settings) {
    settings.insert(settings.begin(),
                    {"quilmor-agent.exe", "--install-settings"});
    return install_settings(platform_, settings);
  }
  std::string env_text() const { return dir_.read(kEnv); }
  bool exists(const std::string& relative) const {
    return std::filesystem::exists(dir_.path() / relative);
  }

  static constexpr const char* kEnv = "drive_c/ProgramData/Quilmor/.env";
  testing::TempDir dir_;
  testing::OfflinePorts ports_;
  std::unique_ptr<FileSystem> fs_;
  Platform platform_;
};

TEST_F(InstallSettingsTest, WritesTheFoldersAndTheGivenSettings) {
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
  EXPECT_NE(ports_.console.stdout_text.find("DB_HOST, DB_PASSWORD"),
            std::string::npos);
  // The password is named, never shown.
  EXPECT_EQ(ports_.console.stdout_text.find("p a#ss"), std::string::npos);
}

TEST_F(InstallSettingsTest, AnUpgradeWithoutValuesKeepsTheFileAsItIs) {
  dir_.write(kEnv, "# a mano\nDB_HOST=kept\r\nDB_USER=u");
  for (const std::string& name : installable_settings()) {
    ASSERT_EQ(run({name + "="}), 0) << name;
  }
  EXPECT_EQ(env_text(), "# a mano\nDB_HOST=kept\r\nDB_USER=u");
  EXPECT_EQ(run({"DB_USER=nuevo"}), 0);
  EXPECT_EQ(env_text(), "# a mano\nDB_HOST=kept\nDB_USER=nuevo\n");
}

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
    ports_.console.stderr_text.clear();
    EXPECT_EQ(run(arguments), 2) << arguments.back();
    EXPECT_NE(ports_.console.stderr_text.find("[X] "), std::string::npos);
    EXPECT_FALSE(exists("drive_c/ProgramData/Quilmor")) << arguments.back();
  }
}

TEST_F(InstallSettingsTest, NotElevatedWritesNothing) {
  ports_.elevation.token = 0u;
  EXPECT_EQ(run({"DB_HOST=h"}), 1);
  EXPECT_FALSE(exists("drive_c/ProgramData/Quilmor"));
}

TEST_F(InstallSettingsTest, ThePublicKeyIsCopiedBesideTheEnv) {
  dir_.write("drive_c/share/admin.pub.pem", "-----BEGIN PUBLIC KEY-----\n");
  EXPECT_EQ(run({"DB_CUSTODY_PUBLIC_KEY=C:\\share\\admin.pub.pem"}), 0);
  EXPECT_EQ(dir_.read("drive_c/ProgramData/Quilmor/custody.pub.pem"),
            "-----BEGIN PUBLIC KEY-----\n");
  EXPECT_EQ(
      env_text(),
      "DB_CUSTODY_PUBLIC_KEY=C:\\ProgramData\\Quilmor\\custody.pub.pem\n");
  // A second install with a new key replaces the copy.
  dir_.write("drive_c/share/admin.pub.pem", "new key\n");
  EXPECT_EQ(run({"DB_CUSTODY_PUBLIC_KEY=C:\\share\\admin.pub.pem"}), 0);
  EXPECT_EQ(dir_.read("drive_c/ProgramData/Quilmor/custody.pub.pem"),
            "new key\n");
  // A key file that cannot be read leaves the .env alone.
  EXPECT_EQ(run({"DB_CUSTODY_PUBLIC_KEY=C:\\share\\missing.pem"}), 4);
  EXPECT_EQ(
      env_text(),
      "DB_CUSTODY_PUBLIC_KEY=C:\\ProgramData\\Quilmor\\custody.pub.pem\n");
}

}  // namespace
}  // namespace quilmor
