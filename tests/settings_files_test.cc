// The files a run reads at a user's word: a .env at any of its places and
// the DB_SSL_CA authority. Whatever stands there (a pipe, a link, a file
// past the bound) the run ends, its report is cached, and one line names
// the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "run_flow.h"
#include "support/fakes.h"
#include "support/machine_fixture.h"
#include "support/temp_dir.h"
#include "support/unreadable_settings.h"

namespace quilmor {
namespace {

namespace fs = std::filesystem;

// A run on no machine from `cwd`: no WMI, registry or sockets, so the
// database is never reached and a report that goes anywhere goes to the
// cache.
struct OfflineRun {
  explicit OfflineRun(const testing::TempDir& dir, std::string cwd)
      : fs_(testing::make_sim_file_system(dir.str(), std::move(cwd))),
        platform_(ports_.platform(*fs_)) {
    ports_.env.values["ProgramData"] = "C:\\ProgramData";
  }
  RunEnd run() {
    RunEnd end;
    status_ = run_agent(platform_, {"quilmor-agent.exe", "--no-clean"}, &end);
    return end;
  }
  std::size_t lines_naming(const std::string& text) const {
    std::size_t count = 0;
    for (std::size_t at = 0;
         (at = ports_.console.stderr_text.find(text, at)) != std::string::npos;
         at += text.size()) {
      ++count;
    }
    return count;
  }

  testing::OfflinePorts ports_;
  std::unique_ptr<FileSystem> fs_;
  Platform platform_;
  int status_ = -1;
};

class SettingsFilesRun : public ::testing::Test {
 protected:
  SettingsFilesRun() {
    dir_.write("drive_c/.keep", "");
    dir_.write("site/sub/.keep", "");
    dir_.write("good.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n");
  }
  std::string cwd() const { return dir_.str() + "/site/sub"; }
  std::size_t cached() const {
    const fs::path cache = dir_.path() / "drive_c/ProgramData/Quilmor/cache";
    if (!fs::exists(cache)) return 0;
    return static_cast<std::size_t>(std::count_if(
        fs::directory_iterator(cache), fs::directory_iterator(),
        [](const fs::directory_entry& e) {
          return e.path().filename().string().starts_with("audit_");
        }));
  }

  testing::TempDir dir_;
};

TEST_F(SettingsFilesRun, AnEnvThatIsNoRegularFileIsNamedAndTheReportCached) {
  dir_.write("good.env", "DB_HOST=planted.example\n");
  for (const auto& c : testing::unreadable_settings_files(
           dir_.path() / "good.env", "DB_HOST=planted.example")) {
    SCOPED_TRACE(c.what);
    const fs::path at = dir_.path() / "site/sub/.env";
    fs::remove(at);
    c.place(at);
    OfflineRun t(dir_, cwd());
    const std::size_t before = cached();
    const RunEnd end = t.run();
    EXPECT_EQ(t.status_, 0);
    EXPECT_EQ(end.outcome, RunOutcome::kCached) << end.reason;
    EXPECT_EQ(cached(), before + 1);
    EXPECT_EQ(t.lines_naming("[!] No se aplica " + cwd() + "\\.env ("), 1u)
        << t.ports_.console.stderr_text;
    EXPECT_NE(t.ports_.console.stderr_text.find(c.reason), std::string::npos);
    EXPECT_EQ(t.ports_.env.values.count("DB_HOST"), 0u);
  }
}

TEST_F(SettingsFilesRun, ACertificateAuthorityThatFailsTheRulesIsNeverUsed) {
  auto cases = testing::unreadable_settings_files(
      dir_.path() / "good.pem", "-----BEGIN CERTIFICATE-----");
  cases.push_back({"a file with no certificate", "ningún certificado",
                   [](const fs::path& at) {
                     std::ofstream(at) << "DB_HOST=db.example\n";
                   }});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path at = dir_.path() / "ca.pem";
    fs::remove(at);
    c.place(at);
    OfflineRun t(dir_, cwd());
    t.ports_.env.values["DB_HOST"] = "db.invalid";
    t.ports_.env.values["DB_PASSWORD"] = "p";
    t.ports_.env.values["DB_CUSTODY_KEY"] = "k";
    t.ports_.env.values["DB_SSL_CA"] = at.string();
    const std::size_t before = cached();
    const RunEnd end = t.run();
    EXPECT_EQ(t.status_, 0);
    EXPECT_EQ(end.outcome, RunOutcome::kCached) << end.reason;
    EXPECT_EQ(cached(), before + 1);
    EXPECT_EQ(t.lines_naming("[!] No se pudo conectar a MariaDB: DB_SSL_CA (" +
                             at.string() + ") "),
              1u)
        << t.ports_.console.stderr_text;
    EXPECT_NE(t.ports_.console.stderr_text.find(c.reason), std::string::npos)
        << t.ports_.console.stderr_text;
  }
  // A certificate file passes the check: the login is what fails then.
  OfflineRun t(dir_, cwd());
  t.ports_.env.values["DB_HOST"] = "db.invalid";
  t.ports_.env.values["DB_PASSWORD"] = "p";
  t.ports_.env.values["DB_CUSTODY_KEY"] = "k";
  t.ports_.env.values["DB_SSL_CA"] = (dir_.path() / "good.pem").string();
  EXPECT_EQ(t.run().outcome, RunOutcome::kCached);
  EXPECT_EQ(t.ports_.console.stderr_text.find("DB_SSL_CA ("), std::string::npos)
      << t.ports_.console.stderr_text;
}

}  // namespace
}  // namespace quilmor
