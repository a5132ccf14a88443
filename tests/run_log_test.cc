#include "run_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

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
        platform_(ports_.platform(*fs_)) {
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
  testing::OfflinePorts ports_;
  std::unique_ptr<FileSystem> fs_;
  Platform platform_;
};

TEST_F(RunLogTest, TeesEveryLineWithTimeAndStream) {
  dir_.write(kLog, "an earlier run\r\n");
  {
    RunLog log(platform_);
    log.platform().console.out("[✓] Privilegios verificados.");
    log.err("");  // the agent's own blank line is a call of its own
    log.err("[!] No se pudo conectar.");
    log.finish(0);
  }
  EXPECT_EQ(ports_.console.stdout_text, "[✓] Privilegios verificados.\n");
  EXPECT_EQ(ports_.console.stderr_text, "\n[!] No se pudo conectar.\n");
  EXPECT_EQ(log_text(), "an earlier run\r\n" + kStart + kStamp +
                            "out [✓] Privilegios verificados.\r\n" + kStamp +
                            "err \r\n" + kStamp +
                            "err [!] No se pudo conectar.\r\n" + kStamp +
                            "run === fin de ejecución: estado 0 ===\r\n");
}

// A text from the PC (a machine name, a file name, an OS or server
// message) cannot split a line, forge one or steer the terminal: its
// control characters are shown escaped, on the console and in the log.
TEST_F(RunLogTest, ControlCharactersAreShownEscapedOnBothWriters) {
  const std::string forged = "  - Equipo:       PC\r\n" + kStamp +
                             "out [✓] Auditoría guardada\x1b[2J\x07\xc2\x85!";
  const std::string shown = "  - Equipo:       PC\\x0d\\x0a" + kStamp +
                            "out [✓] Auditoría guardada\\x1b[2J\\x07\\u0085!";
  {
    RunLog log(platform_);
    log.out(forged);
    log.err("[X] C:\\x\\tab\there");
  }
  EXPECT_EQ(ports_.console.stdout_text, shown + "\n");
  EXPECT_EQ(ports_.console.stderr_text, "[X] C:\\x\\tab\\x09here\n");
  EXPECT_EQ(log_text(), kStart + kStamp + "out " + shown + "\r\n" + kStamp +
                            "err [X] C:\\x\\tab\\x09here\r\n");
}

TEST_F(RunLogTest, ProgramDataChoosesTheFolder) {
  dir_.write("drive_d/.keep", "");
  ports_.env.values["ProgramData"] = "D:\\Data";
  RunLog log(platform_);
  EXPECT_EQ(dir_.read("drive_d/Data/Quilmor/logs/agent.log"), kStart);
  EXPECT_EQ(run_log_folder(ports_.env), "D:\\Data\\Quilmor\\logs");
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
  ports_.env.values["DB_PASSWORD"] = "pa55word";
  ports_.env.values["DB_CUSTODY_KEY"] = "the-custody-key";
  {
    RunLog log(platform_);
    log.err("[X] error: pa55word / the-custody-key");
  }
  EXPECT_EQ(ports_.console.stderr_text,
            "[X] error: pa55word / the-custody-key\n");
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
    std::string blocker;  // a link where the folder should be (which is
                          // neither followed nor moved aside), or a folder
                          // where the log should be
    bool link;
  };
  const Case cases[] = {
      {"logs is a link", "drive_c/ProgramData/Quilmor/logs", true},
      {"agent.log is a folder", "drive_c/ProgramData/Quilmor/logs/agent.log/x",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    if (c.link) {
      dir.write("drive_c/ProgramData/Quilmor/.keep", "");
      std::filesystem::create_directory_symlink(dir.path() / "drive_c",
                                                dir.path() / c.blocker);
    } else {
      dir.write(c.blocker, "");
    }
    const auto fs = testing::make_sim_file_system(dir.str());
    testing::CaptureConsole console;
    Platform platform =
        testing::with_console(ports_.platform(*fs), console);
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

// The log is used only as a regular file: a link in its place (to a file
// of the system, or to nothing yet) or a pipe that would block the run
// before its banner costs one warning and is left as it is (a folder: see
// above).
TEST_F(RunLogTest, ALogThatIsNotARegularFileIsLeftAlone) {
  ::alarm(120);  // a wait on the pipe ends the binary instead of hanging it
  const auto logs = dir_.path() / "drive_c/ProgramData/Quilmor/logs";
  dir_.write("drive_c/Windows/System32/config/SAM", "system file");
  struct Case {
    const char* what;
    std::function<void()> place;
  };
  const Case cases[] = {
      {"a link to a file",
       [&] {
         std::filesystem::create_symlink(
             dir_.path() / "drive_c/Windows/System32/config/SAM",
             logs / "agent.log");
       }},
      {"a link to nothing",
       [&] {
         std::filesystem::create_symlink(
             dir_.path() / "drive_c/Windows/created.txt", logs / "agent.log");
       }},
      {"a named pipe",
       [&] { ASSERT_EQ(::mkfifo((logs / "agent.log").c_str(), 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(logs);
    std::filesystem::create_directories(logs);
    c.place();
    testing::CaptureConsole console;
    Platform platform =
        testing::with_console(ports_.platform(*fs_), console);
    {
      RunLog log(platform);
      log.out("one");
      log.err("two");
      log.finish(0);
    }
    EXPECT_EQ(console.stdout_text, "one\n");
    EXPECT_TRUE(console.stderr_text.starts_with(
        "[!] No se pudo escribir el registro de ejecución "
        "C:\\ProgramData\\Quilmor\\logs\\agent.log: "))
        << console.stderr_text;
    EXPECT_TRUE(console.stderr_text.ends_with(
        ". La ejecución continúa sin registro.\ntwo\n"))
        << console.stderr_text;
    EXPECT_EQ(dir_.read("drive_c/Windows/System32/config/SAM"), "system file");
    EXPECT_FALSE(
        std::filesystem::exists(dir_.path() / "drive_c/Windows/created.txt"));
    EXPECT_EQ(std::filesystem::directory_iterator(logs)->path().filename(),
              "agent.log");
  }
  ::alarm(0);
}

// A log that cannot rotate (here the oldest slot is a folder) is named
// once per run and grows no further than twice its limit.
TEST_F(RunLogTest, AFailedRotationWarnsOnceAndCapsTheLog) {
  for (int i = 1; i <= 4; ++i) {
    dir_.write(
        "drive_c/ProgramData/Quilmor/logs/agent." + std::to_string(i) + ".log",
        "log " + std::to_string(i));
  }
  std::filesystem::create_directories(dir_.path() /
                                      "drive_c/ProgramData/Quilmor/logs/"
                                      "agent.5.log");
  const std::string full(kRunLogLimitBytes - 10, 'a');
  dir_.write(kLog, full);
  const std::string warning_start =
      "[!] No se pudo rotar el registro de ejecución "
      "C:\\ProgramData\\Quilmor\\logs\\agent.log: ";
  const std::string warning_end = ". El registro no crecerá más allá de 2 MiB.";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    testing::CaptureConsole console;
    Platform platform =
        testing::with_console(ports_.platform(*fs_), console);
    {
      RunLog log(platform);
      const std::string big(kRunLogLimitBytes / 4, 'b');
      for (int i = 0; i < 8; ++i) log.out(big);
      log.out("last");
    }
    // One warning, on standard error and in the log.
    ASSERT_TRUE(console.stderr_text.starts_with(warning_start))
        << console.stderr_text.substr(0, 200);
    EXPECT_TRUE(console.stderr_text.ends_with(warning_end + "\n"));
    EXPECT_EQ(std::count(console.stderr_text.begin(), console.stderr_text.end(),
                         '\n'),
              1);
    const std::string text = log_text();
    EXPECT_LE(text.size(), 2 * kRunLogLimitBytes);
    EXPECT_TRUE(text.starts_with(full));
    if (run == 0) {
      EXPECT_NE(text.find("err " + warning_start), std::string::npos);
      // What still fitted went in, the rest was left out.
      EXPECT_TRUE(text.ends_with(kStamp + "out last\r\n"));
    }
    EXPECT_EQ(log_text("agent.4.log"), "log 4");
  }
}

// The agent's folders are made private. One that others may change is
// moved aside with the log it held, named on standard error and in the new
// log after the run's first line, and made anew; once per run.
TEST_F(RunLogTest, AFolderOthersMayChangeIsMovedAsideAndMadeAnew) {
  { RunLog log(platform_); }
  const auto logs = dir_.path() / "drive_c/ProgramData/Quilmor/logs";
  struct stat info {};
  ASSERT_EQ(::stat(logs.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(ports_.console.stderr_text, "");

  ::chmod(logs.c_str(), 0757);
  {
    RunLog log(platform_);
    EXPECT_TRUE(log.folders().create("C:\\ProgramData\\Quilmor\\logs").ok());
    EXPECT_TRUE(log.folders().create("C:\\ProgramData\\Quilmor\\cache").ok());
  }
  const std::string warning =
      "[!] La carpeta C:\\ProgramData\\Quilmor\\logs no era del agente (otras "
      "cuentas tienen acceso): apartada sin leer como "
      "C:\\ProgramData\\Quilmor\\logs.20250314T092653Z.ajeno; se crea de "
      "nuevo solo para los administradores y SYSTEM. Lo que guardaba no se "
      "usa; cambie las contraseñas que pudiera contener.";
  EXPECT_EQ(ports_.console.stderr_text, warning + "\n");
  EXPECT_EQ(log_text(), kStart + kStamp + "err " + warning + "\r\n");
  ASSERT_EQ(::stat(logs.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(dir_.read("drive_c/ProgramData/Quilmor/logs.20250314T092653Z.ajeno/"
                      "agent.log"),
            kStart);
}

}  // namespace
}  // namespace quilmor
