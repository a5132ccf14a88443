#include "run_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/capture_console.h"
#include "support/fakes.h"
#include "support/machine_fixture.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

const std::string kStamp = "2025-03-14 09:26:53Z ";
const std::string kStart =
    kStamp + "run === inicio de ejecución: quilmor-agent 1.0.0 ===\r\n";
const char* const kLog = "drive_c/ProgramData/Quilmor/logs/agent.log";

class RunLogTest : public ::testing::Test {
 protected:
  RunLogTest()
      : fs_(testing::make_sim_file_system(dir_.str())),
        platform_{env_,     *fs_,     console_, clock_,   elevation_,  sources_,
                  sources_, sources_, sources_, sources_, no_sockets()} {
    dir_.write("drive_c/.keep", "");
  }

  std::string log_text(const std::string& name = "agent.log") const {
    return dir_.read("drive_c/ProgramData/Quilmor/logs/" + name);
  }
  bool log_exists(const std::string& name) const {
    return std::filesystem::exists(dir_.path() /
                                   "drive_c/ProgramData/Quilmor/logs" / name);
  }

  testing::TempDir dir_;
  testing::MemoryEnvironment env_;
  testing::CaptureConsole console_;
  testing::FixedClock clock_{{1741944413, 5}};
  testing::FakeElevation elevation_;
  testing::NoMachineSources sources_;
  std::unique_ptr<FileSystem> fs_;
  Platform platform_;
};

TEST_F(RunLogTest, TeesEveryPhysicalLineWithTimeAndStream) {
  dir_.write(kLog, "an earlier run\r\n");
  {
    RunLog log(platform_);
    log.platform().console.out("[✓] Privilegios verificados.");
    log.err("\n[!] No se pudo conectar.");
    log.finish(0);
  }
  EXPECT_EQ(console_.stdout_text, "[✓] Privilegios verificados.\n");
  EXPECT_EQ(console_.stderr_text, "\n[!] No se pudo conectar.\n");
  EXPECT_EQ(log_text(), "an earlier run\r\n" + kStart + kStamp +
                            "out [✓] Privilegios verificados.\r\n" + kStamp +
                            "err \r\n" + kStamp +
                            "err [!] No se pudo conectar.\r\n" + kStamp +
                            "run === fin de ejecución: estado 0 ===\r\n");
}

TEST_F(RunLogTest, ProgramDataChoosesTheFolder) {
  dir_.write("drive_d/.keep", "");
  env_.values["ProgramData"] = "D:\\Data";
  RunLog log(platform_);
  EXPECT_EQ(dir_.read("drive_d/Data/Quilmor/logs/agent.log"), kStart);
  EXPECT_EQ(run_log_folder(env_), "D:\\Data\\Quilmor\\logs");
}

TEST(MaskSecrets, HidesSettingsValuesAndRecoveryPasswords) {
  const std::vector<std::string> secrets = {"s3cr3t-pass", "custody", ""};
  struct Case {
    std::string text;
    std::string masked;
  };
  const std::string key =
      "111111-222222-333333-444444-555555-666666-777777-888888";
  const Case cases[] = {
      {"nothing secret here", "nothing secret here"},
      {"pw=s3cr3t-pass; again s3cr3t-pass", "pw=[oculto]; again [oculto]"},
      {"custodycustody", "[oculto][oculto]"},
      {"clave " + key + ".", "clave [oculto]."},
      {key, "[oculto]"},
      // Not the shape of a recovery password: seven groups, a group of five
      // digits, or digits glued on.
      {key.substr(0, 48), key.substr(0, 48)},
      {"11111-222222-333333-444444-555555-666666-777777-888888",
       "11111-222222-333333-444444-555555-666666-777777-888888"},
      {"9" + key, "9" + key},
      {key + "-1", key + "-1"},
      {"{PROT-1} 000000", "{PROT-1} 000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mask_secrets(c.text, secrets), c.masked) << c.text;
  }
}

TEST_F(RunLogTest, SecretsOfTheSettingsNeverReachTheLog) {
  env_.values["DB_PASSWORD"] = "pa55word";
  env_.values["DB_CUSTODY_KEY"] = "the-custody-key";
  {
    RunLog log(platform_);
    log.err("[X] error: pa55word / the-custody-key");
  }
  EXPECT_EQ(console_.stderr_text, "[X] error: pa55word / the-custody-key\n");
  EXPECT_EQ(log_text(),
            kStart + kStamp + "err [X] error: [oculto] / [oculto]\r\n");
}

TEST_F(RunLogTest, RotatesBeforePassingTheLimitAndKeepsFive) {
  const std::string full(kRunLogLimitBytes - 10, 'a');
  dir_.write(kLog, full);
  for (int i = 1; i <= 5; ++i) {
    dir_.write(std::string("drive_c/ProgramData/Quilmor/logs/agent.") +
                   std::to_string(i) + ".log",
               "log " + std::to_string(i));
  }
  { RunLog log(platform_); }
  EXPECT_EQ(log_text(), kStart);
  EXPECT_EQ(log_text("agent.1.log"), full);
  for (int i = 2; i <= 5; ++i) {
    EXPECT_EQ(log_text("agent." + std::to_string(i) + ".log"),
              "log " + std::to_string(i - 1));
  }
  EXPECT_FALSE(log_exists("agent.6.log"));
}

TEST_F(RunLogTest, RotationWithoutOlderLogsAndALineThatStillFits) {
  const std::string almost(kRunLogLimitBytes - kStart.size(), 'a');
  dir_.write(kLog, almost);
  {
    RunLog log(platform_);  // exactly at the limit: no rotation yet
    EXPECT_EQ(log_text(), almost + kStart);
    log.out("x");
  }
  EXPECT_EQ(log_text("agent.1.log"), almost + kStart);
  EXPECT_EQ(log_text(), kStamp + "out x\r\n");
  EXPECT_FALSE(log_exists("agent.2.log"));
}

TEST_F(RunLogTest, AnUnwritableLogWarnsOnceAndTheConsoleCarriesOn) {
  struct Case {
    const char* what;
    std::string blocker;  // a file where the folder should be, or a folder
                          // where the log should be
  };
  const Case cases[] = {
      {"logs is a file", "drive_c/ProgramData/Quilmor/logs"},
      {"agent.log is a folder", "drive_c/ProgramData/Quilmor/logs/agent.log/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    dir.write(c.blocker, "");
    const auto fs = testing::make_sim_file_system(dir.str());
    testing::CaptureConsole console;
    Platform platform{env_,       *fs,      console,     clock_,
                      elevation_, sources_, sources_,    sources_,
                      sources_,   sources_, no_sockets()};
    RunLog log(platform);
    log.out("one");
    log.err("two");
    log.finish(0);
    EXPECT_EQ(console.stdout_text, "one\n");
    const std::string warning =
        "[!] No se pudo escribir el registro de ejecución "
        "C:\\ProgramData\\Quilmor\\logs\\agent.log: ";
    ASSERT_TRUE(console.stderr_text.starts_with(warning))
        << console.stderr_text;
    EXPECT_TRUE(console.stderr_text.ends_with(
        ". La ejecución continúa sin registro.\ntwo\n"))
        << console.stderr_text;
  }
}

}  // namespace
}  // namespace quilmor
