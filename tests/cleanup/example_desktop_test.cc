// The bundled sample desktop has junk of every kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cleanup/cleanup.h"
#include "support/capture_console.h"
#include "support/example_machine.h"
#include "support/machine_fixture.h"

namespace quilmor {
namespace {

namespace fs = std::filesystem;

TEST(ExampleDesktop, HasJunkOfEveryKind) {
  testing::MachineFixture m;
  testing::load_example_machine(m, testing::kOfficeDesktop);
  testing::CaptureConsole console;
  Platform platform = testing::with_console(m.platform(), console);
  const CleanReport r = run_cleanup(platform, "AUTOMATICO", false);
  EXPECT_EQ(r.tmp_bytes, 73728u + 131072 + 20480 + 16384);
  EXPECT_EQ(r.chk_bytes, 32768u);
  EXPECT_EQ(r.log_bytes, 524288u + 196608);
  EXPECT_EQ(r.recycle_bin_bytes, 87040u + 544);
  EXPECT_EQ(r.files_deleted, 9u);
  EXPECT_NE(console.stdout_text.find("[✓] Limpieza completada: 0.00 GB "
                                     "liberados (9 archivos eliminados en "),
            std::string::npos);
  for (const char* kept :
       {"C:\\Windows\\Temp\\current.log", "C:\\Windows\\Logs\\CBS\\CBS.log",
        "C:\\Users\\ana.gomez\\AppData\\Local\\Temp\\chrome_installer.log",
        "C:\\Users\\ana.gomez\\NTUSER.DAT"}) {
    EXPECT_TRUE(fs::exists(m.host_path(kept))) << kept;
  }
  EXPECT_FALSE(fs::exists(m.host_path("C:\\FOUND.000")));
}

}  // namespace
}  // namespace quilmor
