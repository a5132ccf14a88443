/*
 * Checks the RunEnd that run_agent fills for each way a run can finish, on a simulated file system
 * with offline ports, so no database is ever reached. Each case arranges the fixture, runs with
 * its flags, and then checks the outcome, how the reason starts, the exit status and that the
 * reason is one line. A second test checks that a secret from the settings is masked inside the
 * reason.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "run_flow.h"
#include "support/fakes.h"
#include "support/machine_fixture.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

// Runs on no machine: no WMI, registry or sockets, so a database named in
// the settings can never be reached.
struct OfflineRun {
  // Members initialise in declaration order, so dir_ and ports_ exist before fs_ and platform_ are
  // built from them.
  OfflineRun()
      : fs_(testing::make_sim_file_system(dir_.str())),
        platform_(ports_.platform(*fs_)) {
    // Creates the simulated drive_c folder, which the run needs to find.
    dir_.write("drive_c/.keep", "");
  }

  RunEnd run(std::vector<std::string> flags) {
    // run_agent takes a full argument list, with the program name first.
    flags.insert(flags.begin(), "quilmor-agent.exe");
    RunEnd end;
    status_ = run_agent(platform_, flags, &end);
    return end;
  }
  void database_settings() {
    // A .invalid host never resolves. The password text also appears inside the host name, which
    // TheReasonCarriesNoSecret relies on.
    ports_.env.values["DB_HOST"] = "clave-9.invalid";
    ports_.env.values["DB_PASSWORD"] = "clave-9";
    ports_.env.values["DB_CUSTODY_KEY"] = "custodia";
  }

  testing::TempDir dir_;
  testing::OfflinePorts ports_;
  std::unique_ptr<FileSystem> fs_;
  Platform platform_;
  // Stays -1 until run() stores the exit status.
  int status_ = -1;
};

TEST(RunEndReasons, EachOutcomeHasItsReason) {
  struct Case {
    const char* name;
    std::function<void(OfflineRun&)> arrange;
    std::vector<std::string> flags;
    RunOutcome outcome;
    const char* reason_start;
    int status;
  };
  // Exit statuses by case: cached or nothing stored gives 0, not elevated 1, refused arguments 2,
  // report lost 3.
  const Case cases[] = {
      {"no settings: cached",
       [](OfflineRun&) {},
       {"--no-clean"},
       RunOutcome::kCached,
       "Informe guardado en la caché local: configuración incompleta (",
       0},
      {"database unreachable: cached",
       [](OfflineRun& t) { t.database_settings(); },
       {"--no-clean"},
       RunOutcome::kCached,
       "Informe guardado en la caché local: no se pudo conectar a MariaDB (",
       0},
      {"cache unwritable too: lost",
       [](OfflineRun& t) {
         // A link in the cache folder's place, which the agent neither
         // follows nor moves aside.
         t.dir_.write("drive_c/elsewhere/.keep", "");
         std::filesystem::create_directories(t.dir_.path() /
                                             "drive_c/ProgramData/Quilmor");
         std::filesystem::create_directory_symlink(
             t.dir_.path() / "drive_c/elsewhere",
             t.dir_.path() / "drive_c/ProgramData/Quilmor/cache");
       },
       {"--no-clean"},
       RunOutcome::kReportLost,
       "El informe de esta ejecución no se ha guardado: configuración "
       "incompleta (",
       3},
      {"not elevated",
       [](OfflineRun& t) { t.ports_.elevation.token = 0u; },
       {"--no-elevate"},
       RunOutcome::kNotElevated,
       "Sin privilegios de administrador (--no-elevate)",
       1},
      {"installer's arguments refused",
       [](OfflineRun&) {},
       {"--install-settings", "DB_HOSTNAME=x"},
       RunOutcome::kUsageError,
       "Argumentos no admitidos en --install-settings",
       2},
      {"--json stores nothing",
       [](OfflineRun&) {},
       {"--json"},
       RunOutcome::kNone,
       "",
       0},
      {"--dry-run stores nothing",
       [](OfflineRun&) {},
       {"--dry-run"},
       RunOutcome::kNone,
       "",
       0},
  };
  for (const Case& c : cases) {
    OfflineRun t;
    c.arrange(t);
    const RunEnd end = t.run(c.flags);
    EXPECT_EQ(end.outcome, c.outcome) << c.name;
    // rfind with position 0 returning 0 is a starts-with check on the reason.
    EXPECT_EQ(end.reason.rfind(c.reason_start, 0), 0u)
        << c.name << ": " << end.reason;
    EXPECT_EQ(t.status_, c.status) << c.name;
    // The reason must be a single line.
    EXPECT_EQ(end.reason.find('\n'), std::string::npos) << c.name;
  }
}

TEST(RunEndReasons, TheReasonCarriesNoSecret) {
  OfflineRun t;
  t.database_settings();
  const RunEnd end = t.run({"--no-clean"});
  ASSERT_EQ(end.outcome, RunOutcome::kCached);
  // The password is part of the host name the error names.
  EXPECT_EQ(end.reason.find("clave-9"), std::string::npos) << end.reason;
  EXPECT_NE(end.reason.find("[oculto]"), std::string::npos) << end.reason;
}

}  // namespace
}  // namespace quilmor
