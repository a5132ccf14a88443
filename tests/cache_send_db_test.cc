// The sending of cached reports against the real server, in process: what
// happens to each kind of file the queue may hold, and the one line that
// names each file not sent.
#include "cache_send.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "report/cache_file.h"
#include "report/report_json.h"
#include "storage_db/db_pool.h"
#include "support/capture_console.h"
#include "support/fakes.h"
#include "support/machine_fixture.h"
#include "support/mariadb_report_fixture.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

const std::string kCache = "drive_c/ProgramData/Quilmor/cache/";

// The simulated file system, with reads of some files failing as a file
// held open by another program, or one without the rights, fails them.
class UnreadableFiles : public FileSystem {
 public:
  explicit UnreadableFiles(FileSystem& inner) : inner_(inner) {}
  std::set<std::string> names;  // file names whose reads fail

  std::optional<std::string> current_directory() override {
    return inner_.current_directory();
  }
  Result<FileMetadata> metadata(const std::string& p) override {
    return inner_.metadata(p);
  }
  Result<DirectoryEntry> examine_entry(const std::string& p) override {
    return inner_.examine_entry(p);
  }
  Result<std::string> read_file(const std::string& p) override {
    if (refused(p)) return Error{ErrorKind::kAccessDenied, "Permission denied"};
    return inner_.read_file(p);
  }
  Result<std::string> read_own_file(const std::string& p,
                                    std::uint64_t max_bytes) override {
    if (refused(p)) return Error{ErrorKind::kAccessDenied, "Permission denied"};
    return inner_.read_own_file(p, max_bytes);
  }
  Result<std::string> read_settings_file(const std::string& p,
                                         std::uint64_t max_bytes) override {
    if (refused(p)) return Error{ErrorKind::kAccessDenied, "Permission denied"};
    return inner_.read_settings_file(p, max_bytes);
  }
  Status create_directories(const std::string& p) override {
    return inner_.create_directories(p);
  }
  Status create_private_directories(const std::string& p) override {
    return inner_.create_private_directories(p);
  }
  Result<bool> writable_by_users(const std::string& p) override {
    return inner_.writable_by_users(p);
  }
  Result<EntryOwnership> examine_ownership(const std::string& p) override {
    return inner_.examine_ownership(p);
  }
  Status create_private_folder(const std::string& p) override {
    return inner_.create_private_folder(p);
  }
  Status write_new_private_file(const std::string& p,
                                std::string_view d) override {
    return inner_.write_new_private_file(p, d);
  }
  Status write_new_file(const std::string& p, std::string_view d) override {
    return inner_.write_new_file(p, d);
  }
  Status append_file(const std::string& p, std::string_view d) override {
    return inner_.append_file(p, d);
  }
  Status rename_file(const std::string& f, const std::string& t) override {
    return inner_.rename_file(f, t);
  }
  Result<std::vector<DirectoryEntry>> list_directory(
      const std::string& p) override {
    return inner_.list_directory(p);
  }
  Result<std::unique_ptr<Folder>> open_folder(const std::string& p) override {
    return inner_.open_folder(p);
  }
  Status move_file(const std::string& f, const std::string& t) override {
    return inner_.move_file(f, t);
  }

 private:
  bool refused(const std::string& path) const {
    for (const std::string& name : names) {
      if (path.ends_with(name)) return true;
    }
    return false;
  }
  FileSystem& inner_;
};

class CacheSend : public ::testing::Test {
 protected:
  CacheSend()
      : sim_(testing::make_sim_file_system(dir_.str())),
        fs_(*sim_),
        platform_(ports_.platform(fs_, testing::host_sockets())) {
    dir_.write("drive_c/.keep", "");
  }

  // The report of one machine, as an offline run of it cached it.
  static AuditReport report_of(const std::string& uuid) {
    AuditReport report = testing::quiet_report();
    report.system.uuid = uuid;
    report.security.bitlocker_recovery_key.clear();
    return report;
  }
  void cache(const std::string& name, const AuditReport& report) {
    dir_.write(kCache + name, to_json_pretty(report));
  }
  CacheSendCount send() {
    auto pool = open_db_pool(db_.settings(), testing::host_sockets());
    EXPECT_TRUE(pool.ok()) << pool.error().message;
    OwnFolders folders(fs_, ports_.console, ports_.clock,
                       quilmor_folder(ports_.env));
    return send_cached_reports(platform_, *pool.value(),
                               Custody(db_.custody_key()), folders);
  }
  // The names in the cache folder, or in one of its sub-folders.
  std::vector<std::string> names(const std::string& sub = "") const {
    std::vector<std::string> found;
    const auto folder = dir_.path() / kCache / sub;
    if (!std::filesystem::exists(folder)) return found;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (sub.empty() && e.is_directory()) continue;
      found.push_back(e.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string stored_machines() {
    return db_.sql()
        .scalar("SELECT GROUP_CONCAT(uuid ORDER BY uuid) FROM equipos")
        .value_or("");
  }

  testing::TestDatabase db_;
  testing::TempDir dir_;
  testing::OfflinePorts ports_;
  std::unique_ptr<FileSystem> sim_;
  UnreadableFiles fs_;
  Platform platform_;
};

// A file held by another program (or without rights, or on a failing disk)
// is not a bad report: it waits for the next run, and the rest go on.
TEST_F(CacheSend, AFileThatCannotBeReadWaitsForTheNextRun) {
  cache("audit_100.json", report_of("UUID-A"));
  cache("audit_200.json", report_of("UUID-B"));
  fs_.names = {"audit_100.json"};
  const CacheSendCount first = send();
  EXPECT_EQ(first.sent, 1);
  EXPECT_EQ(first.passed_over, 1);
  EXPECT_EQ(first.rejected, 0);
  EXPECT_EQ(ports_.console.stderr_text,
            "[!] Caché local: no se pudo leer audit_100.json (Permission "
            "denied); queda en la cola para la próxima ejecución.\n");
  EXPECT_EQ(names(), std::vector<std::string>{"audit_100.json"});
  EXPECT_EQ(names("rejected"), std::vector<std::string>{});
  EXPECT_EQ(names("sending"), std::vector<std::string>{});
  EXPECT_EQ(stored_machines(), "UUID-B");

  fs_.names.clear();
  ports_.console.stderr_text.clear();
  EXPECT_EQ(send().sent, 1);
  EXPECT_EQ(ports_.console.stderr_text, "");
  EXPECT_EQ(stored_machines(), "UUID-A,UUID-B");
  EXPECT_EQ(names("sent"),
            (std::vector<std::string>{"audit_100.json", "audit_200.json"}));
}

// A report the server refuses for its own data would be refused on every
// run and hold every later file behind it: it is set aside with the
// server's words, and the next one is sent.
TEST_F(CacheSend, AReportTheServerRefusesIsSetAsideAndTheNextOneGoes) {
  AuditReport bad = report_of("UUID-A");
  bad.timestamp_utc = "no es una fecha";
  cache("audit_100.json", bad);
  cache("audit_200.json", report_of("UUID-B"));
  const CacheSendCount count = send();
  EXPECT_FALSE(count.stopped);
  EXPECT_EQ(count.sent, 1);
  EXPECT_EQ(count.rejected, 1);
  const std::string line =
      "[!] Caché local: la base de datos rechazó "
      "audit_100.json (";
  EXPECT_TRUE(ports_.console.stderr_text.starts_with(line))
      << ports_.console.stderr_text;
  EXPECT_NE(
      ports_.console.stderr_text.find("Incorrect datetime value: 'no es una "
                                      "fecha'"),
      std::string::npos)
      << ports_.console.stderr_text;
  EXPECT_TRUE(ports_.console.stderr_text.ends_with(
      "); apartado en C:\\ProgramData\\Quilmor\\cache\\rejected\\"
      "audit_100.json\n"))
      << ports_.console.stderr_text;
  EXPECT_EQ(names(), std::vector<std::string>{});
  EXPECT_EQ(names("rejected"), std::vector<std::string>{"audit_100.json"});
  EXPECT_EQ(names("sent"), std::vector<std::string>{"audit_200.json"});
  // Nothing of the refused report stayed, its machine row included.
  EXPECT_EQ(stored_machines(), "UUID-B");
  EXPECT_EQ(db_.sql().scalar("SELECT COUNT(*) FROM auditorias_snapshot"), "1");
}

// What is not a regular file is never read: a pipe would hold the run, a
// link would pass another machine's report off as this one's. Each is
// named once and left where it is.
TEST_F(CacheSend, LinksAndPipesAreNamedAndLeftInTheQueue) {
  ::alarm(120);  // a wait on the pipe ends the binary instead of hanging it
  const auto cache_dir = dir_.path() / kCache;
  std::filesystem::create_directories(cache_dir);
  ASSERT_EQ(::mkfifo((cache_dir / "audit_100.json").c_str(), 0644), 0);
  dir_.write("elsewhere/report.json", to_json_pretty(report_of("UUID-OTHER")));
  std::filesystem::create_symlink(dir_.path() / "elsewhere/report.json",
                                  cache_dir / "audit_200.json");
  cache("audit_300.json", report_of("UUID-B"));
  const CacheSendCount count = send();
  ::alarm(0);
  EXPECT_EQ(count.sent, 1);
  EXPECT_EQ(count.passed_over, 2);
  EXPECT_EQ(ports_.console.stderr_text,
            "[!] Caché local: no se pudo leer audit_100.json (a named pipe, "
            "not a regular file); queda en la cola para la próxima "
            "ejecución.\n"
            "[!] Caché local: audit_200.json es un enlace, no un archivo; se "
            "deja sin leer.\n");
  EXPECT_EQ(stored_machines(), "UUID-B");
  EXPECT_EQ(
      std::filesystem::symlink_status(cache_dir / "audit_100.json").type(),
      std::filesystem::file_type::fifo);
  EXPECT_TRUE(std::filesystem::is_symlink(cache_dir / "audit_200.json"));
  EXPECT_EQ(names("sent"), std::vector<std::string>{"audit_300.json"});
}

// A file where the claim folder should be makes every claim fail: each
// file is named once, none is lost, and the count says none was sent.
// A cache whose claims folder is a link (to a folder others may write to,
// say) cannot be made the agent's own: nothing is sent from it, one line
// says why, and every file stays in the queue.
TEST_F(CacheSend, NothingIsSentFromACacheThatCannotBeMadeOwn) {
  cache("audit_100.json", report_of("UUID-A"));
  cache("audit_200_1.json", report_of("UUID-B"));
  dir_.write("drive_c/Users/ana/.keep", "");
  std::filesystem::create_directory_symlink(dir_.path() / "drive_c/Users/ana",
                                            dir_.path() / kCache / "sending");
  const CacheSendCount count = send();
  EXPECT_EQ(count.sent, 0);
  EXPECT_EQ(ports_.console.stderr_text,
            "[!] Caché local: no se envía nada: "
            "C:\\ProgramData\\Quilmor\\cache\\sending es un enlace o una unión: "
            "no se sigue ni se aparta.\n");
  EXPECT_EQ(ports_.console.stdout_text, "");
  EXPECT_EQ(names(), (std::vector<std::string>{"audit_100.json",
                                               "audit_200_1.json"}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() / kCache / "sending"));
  EXPECT_EQ(stored_machines(), "");
}

// A cache folder others may write to (an older install's, say) goes aside
// with the reports planted in it: none is stored as the machine it names.
TEST_F(CacheSend, ReportsInACacheOthersMayWriteToAreNeverSent) {
  cache("audit_100.json", report_of("UUID-PLANTED"));
  ::chmod((dir_.path() / kCache).c_str(), 0777);
  const CacheSendCount count = send();
  EXPECT_EQ(count.sent, 0);
  EXPECT_NE(ports_.console.stderr_text.find(
                "[!] La carpeta C:\\ProgramData\\Quilmor\\cache no era del "
                "agente (otras cuentas tienen acceso): apartada sin leer como "
                "C:\\ProgramData\\Quilmor\\cache.20250314T092653Z.ajeno"),
            std::string::npos)
      << ports_.console.stderr_text;
  EXPECT_EQ(stored_machines(), "");
  EXPECT_TRUE(std::filesystem::exists(
      dir_.path() /
      "drive_c/ProgramData/Quilmor/cache.20250314T092653Z.ajeno/audit_100.json"));
  EXPECT_EQ(names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quilmor
