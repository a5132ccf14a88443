#include "report/cache_file.h"

#include <gtest/gtest.h>

#include "support/machine_fixture.h"
#include "report/report_json.h"
#include "support/capture_console.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

class CacheFileTest : public ::testing::Test {
 protected:
  CacheFileTest() {
    dir_.write("drive_c/.keep", "");
    report_.agent_version = "1.0.0";
    report_.system.hostname = "PC-ÑANDÚ";
    report_.security.bitlocker_recovery_key = "111111-222222";
  }

  void write() {
    const auto fs = testing::make_sim_file_system(dir_.str());
    Platform platform{env_,       *fs,      console_,    clock_,
                      elevation_, sources_, sources_,    sources_,
                      sources_,   sources_, no_sockets()};
    (void)write_cache_file(platform, report_);
  }

  testing::TempDir dir_;
  testing::MemoryEnvironment env_;
  testing::CaptureConsole console_;
  testing::FixedClock clock_{{1741944413, 5}};
  testing::FakeElevation elevation_;
  testing::NoMachineSources sources_;
  AuditReport report_;
};

TEST_F(CacheFileTest, WritesThePrettyReportUnderProgramData) {
  write();
  EXPECT_EQ(console_.stdout_text,
            "[+] Telemetría guardada en caché local: "
            "C:\\ProgramData\\Quilmor\\cache\\audit_1741944413.json\n");
  EXPECT_EQ(console_.stderr_text, "");
  const std::string text =
      dir_.read("drive_c/ProgramData/Quilmor/cache/audit_1741944413.json");
  EXPECT_EQ(text, to_json_pretty(report_));  // no final line feed
  EXPECT_EQ(text.find("111111-222222"), std::string::npos);
}

TEST_F(CacheFileTest, ProgramDataSettingChoosesTheFolder) {
  dir_.write("drive_d/.keep", "");
  env_.values["ProgramData"] = "D:\\Data";
  write();
  EXPECT_EQ(console_.stdout_text,
            "[+] Telemetría guardada en caché local: "
            "D:\\Data\\Quilmor\\cache\\audit_1741944413.json\n");
  EXPECT_TRUE(std::filesystem::exists(
      dir_.path() / "drive_d/Data/Quilmor/cache/audit_1741944413.json"));
}

TEST_F(CacheFileTest, RunsInTheSameSecondNeverOverwrite) {
  write();
  report_.system.hostname = "SECOND";
  write();
  report_.system.hostname = "THIRD";
  write();
  const std::string folder = "drive_c/ProgramData/Quilmor/cache/";
  EXPECT_NE(dir_.read(folder + "audit_1741944413.json").find("PC-ÑANDÚ"),
            std::string::npos);
  EXPECT_NE(dir_.read(folder + "audit_1741944413_1.json").find("SECOND"),
            std::string::npos);
  EXPECT_NE(dir_.read(folder + "audit_1741944413_2.json").find("THIRD"),
            std::string::npos);
  EXPECT_NE(console_.stdout_text.find("audit_1741944413_2.json\n"),
            std::string::npos);
}

TEST_F(CacheFileTest, FailuresAreOneErrorLine) {
  env_.values["ProgramData"] = "D:\\Data";  // drive D has no folder
  write();
  EXPECT_EQ(console_.stdout_text, "");
  EXPECT_EQ(console_.stderr_text,
            "[X] Error guardando caché local: No such device\n");

  console_.stderr_text.clear();
  dir_.write("drive_c/ProgramData/Quilmor/cache", "a file, not a folder");
  env_.values.erase("ProgramData");
  write();
  EXPECT_EQ(console_.stdout_text, "");
  EXPECT_EQ(console_.stderr_text.rfind("[X] Error guardando caché local: ", 0),
            0u);
}

}  // namespace
}  // namespace quilmor
