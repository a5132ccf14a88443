// The built agent run as a process on small simulated machines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "support/agent_process.h"
#include "support/console_text.h"
#include "support/temp_dir.h"

namespace quilmor {
namespace {

using testing::AgentRun;
using testing::TempDir;
using namespace testing::console_text;

class AgentTest : public ::testing::Test {
 protected:
  AgentTest() {
    machine_.write("machine/drive_c/.keep", "");
    machine_.write("cwd/.keep", "");
    env_["QUILMOR_MACHINE"] = machine_.str() + "/machine";
  }

  AgentRun run(const std::vector<std::string>& args) {
    return testing::run_agent_process(args, env_, machine_.str() + "/cwd");
  }
  void machine_json(const std::string& text) {
    machine_.write("machine/machine.json", text);
  }
  std::filesystem::path cache_folder() const {
    return machine_.path() / "machine/drive_c/ProgramData/Quilmor/cache";
  }
  std::vector<std::string> cache_files() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(cache_folder())) return names;
    for (const auto& e : std::filesystem::directory_iterator(cache_folder())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
  // The summary block, which runs print between the scan line and the end.
  static std::string summary_of(const std::string& out) {
    const std::size_t begin = out.find("[+] Resumen de Hardware Detectado:");
    const std::size_t end = out.find("  - Software:", begin);
    return out.substr(begin, out.find('\n', end) + 1 - begin);
  }
  nlohmann::ordered_json json_of(const AgentRun& r) {
    const std::size_t brace = r.out.find("\n{\n");
    EXPECT_NE(brace, std::string::npos) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_NE(r.out[r.out.size() - 2], '\n');  // exactly one line feed
    return nlohmann::ordered_json::parse(r.out.substr(brace + 1));
  }

  TempDir machine_;
  std::map<std::string, std::string> env_;
};

TEST_F(AgentTest, OfflineRunWithoutDatabaseSettings) {
  const AgentRun r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> files = cache_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex("audit_[0-9]+\\.json")));
  EXPECT_EQ(r.out, kBanner + kElevated + kCleanup + kScan + summary_of(r.out) +
                       "[+] Telemetría guardada en caché local: "
                       "C:\\ProgramData\\Quilmor\\cache\\" +
                       files[0] + "\n" + kFinalBanner);
  EXPECT_EQ(r.err,
            "[!] Configuración incompleta: faltan DB_PASSWORD y "
            "DB_CUSTODY_KEY. Guardando en caché local...\n");
  const auto cached = nlohmann::ordered_json::parse(
      machine_.read("machine/drive_c/ProgramData/Quilmor/cache/" + files[0]));
  EXPECT_EQ(cached["clean_report"]["modo_ejecucion"], "AUTOMATICO");
}

TEST_F(AgentTest, UnreachableDatabaseGoesOfflineWithoutShowingSecrets) {
  // Nothing of the test listens on the default port of the loopback; an
  // invalid DB_PORT falls back to that default, which the announcement shows.
  env_["DB_HOST"] = "127.0.0.1";
  env_["DB_PORT"] = "0x0CEA";
  env_["DB_PASSWORD"] = "s3cret-pass";
  env_["DB_CUSTODY_KEY"] = "custody-key-42";
  const AgentRun r = run({"--no-clean"});
  ASSERT_EQ(r.status, 0);
  // A refused connection may pass: two more rounds, each announced.
  EXPECT_TRUE(std::regex_search(
      r.out,
      std::regex(
          "\n\n\\[\\*\\] Conectando a MariaDB \\(127\\.0\\.0\\.1:44212\\)"
          "\\.\\.\\.\n"
          "\\[!\\] No se pudo conectar a MariaDB \\(ronda 1 de 3\\): [^\n]+"
          "\\. Nuevo intento en [0-9.]+ s\\.\\.\\.\n"
          "\\[!\\] No se pudo conectar a MariaDB \\(ronda 2 de 3\\): [^\n]+"
          "\\. Nuevo intento en [0-9.]+ s\\.\\.\\.\n"
          "\\[\\+\\] Telemetría guardada en caché local: ")))
      << r.out;
  EXPECT_TRUE(r.out.ends_with(kFinalBanner));
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("\\[!\\] No se pudo conectar a MariaDB: .+\\. Modo "
                        "Offline activado\\.\n")))
      << r.err;
  for (const char* secret : {"s3cret-pass", "custody-key-42"}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
  }
  EXPECT_EQ(cache_files().size(), 1u);
}

TEST_F(AgentTest, JsonRunPrintsOnlyTheReportAfterTheScanLine) {
  const AgentRun r = run({"--json"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with(kBanner + kElevated + kCleanup + kScan + "{\n"))
      << r.out;
  const auto report = json_of(r);
  EXPECT_EQ(report["agent_version"], "1.0.0");
  EXPECT_EQ(report["security"]["bitlocker_recovery_key"], nullptr);
  EXPECT_EQ(r.out.find("Resumen"), std::string::npos);
  EXPECT_EQ(r.out.find(kRule + "\n            AUDITORÍA"), std::string::npos);
  // The run log is the one thing a JSON run writes under ProgramData.
  std::vector<std::string> written;
  for (const auto& e :
       std::filesystem::directory_iterator(cache_folder().parent_path())) {
    written.push_back(e.path().filename().string());
  }
  EXPECT_EQ(written, std::vector<std::string>{"logs"});
}

TEST_F(AgentTest, DryRunEndsAfterTheSummaryAndTouchesNothing) {
  const AgentRun r = run({"--dry-run"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kBanner + kElevated + kCleanup + kScan + summary_of(r.out) +
                       kDryRun);
  EXPECT_FALSE(std::filesystem::exists(cache_folder()));

  const AgentRun both = run({"--json", "--dry-run"});
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.out.find("DRY-RUN"), std::string::npos);
  EXPECT_EQ(json_of(both)["clean_report"]["modo_ejecucion"], "AUTOMATICO");
  EXPECT_FALSE(std::filesystem::exists(cache_folder()));
}

// The run-mode table is the unit test's; this proves the wiring once: the
// flag wins over AUTO_CLEAN and the report carries the cleanup's fields.
TEST_F(AgentTest, CleanFlagRunsTheCleanupAndTheReportCarriesIt) {
  env_["AUTO_CLEAN"] = "0";
  const AgentRun r = run({"--json", "--clean"});
  const auto report = json_of(r);
  EXPECT_NE(r.out.find(kCleanup), std::string::npos);
  const auto& clean = report["clean_report"];
  const auto& hygiene = report["hygiene"];
  EXPECT_EQ(clean["modo_ejecucion"], "MANUAL_CLI");
  EXPECT_EQ(hygiene["ultimo_limpiado_bytes"], clean["bytes_liberados"]);
  EXPECT_EQ(hygiene["ultimo_limpiado_archivos"], clean["archivos_eliminados"]);
  const std::string when = hygiene["fecha_ultima_limpieza"];
  EXPECT_TRUE(std::regex_match(
      when, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")));
  // Never earlier than the report's own stamp, to the second.
  EXPECT_GE(
      when,
      std::string(report["timestamp_utc"]).substr(0, 19).replace(10, 1, " "));
}

TEST_F(AgentTest, NotElevatedRelaunchAcceptedRunsTheCopy) {
  machine_json(R"({"elevated": false, "uac": "accept"})");
  const AgentRun r =
      run({"--json", "C:\\Carpeta con espacios\\", "--no-clean"});
  EXPECT_EQ(r.status, 0);
  // Both processes share the streams here; the parent's success line is one
  // short write that may land before or among the copy's first lines.
  const std::string success = "[✓] Proceso elevado iniciado con éxito.\n";
  std::string out = r.out;
  const std::size_t at = out.find(success);
  ASSERT_NE(at, std::string::npos) << out;
  out.erase(at, success.size());
  const std::string parent = kBanner + kWarning + kRequest;
  ASSERT_TRUE(out.starts_with(parent)) << out;
  // The copy starts again from its own banner and sees an elevated token;
  // the quoted folder argument reached it intact (no flag was lost).
  const std::string copy = out.substr(parent.size());
  EXPECT_TRUE(copy.starts_with(kBanner + kElevated + kScan + "{\n")) << copy;
  EXPECT_EQ(copy.find(kWarning), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST_F(AgentTest, NotElevatedWithoutRelaunchEndsWithStatusOne) {
  struct Case {
    const char* machine;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {R"({"elevated": false, "uac": "refuse"})",
       {},
       kBanner + kWarning + kRequest},
      {R"({"elevated": false, "executable_path_known": false})",
       {},
       kBanner + kWarning + kRequest},
  };
  for (const Case& c : cases) {
    machine_json(c.machine);
    const AgentRun r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.machine;
    EXPECT_EQ(r.out, c.out) << c.machine;
    EXPECT_EQ(r.err, kRefused + kFatal) << c.machine;
  }
  machine_json(R"({"elevated": false})");
  const AgentRun r = run({"--no-elevate"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + kWarning);
  EXPECT_EQ(r.err, kFatal);
  EXPECT_TRUE(cache_files().empty());
}

TEST_F(AgentTest, AReportKeptNowhereEndsWithTheLostReportLine) {
  env_["ProgramData"] = "D:\\ProgramData";  // no drive D on this machine
  const AgentRun r = run({"--no-clean"});
  // The report is kept nowhere: a status of its own, so a scheduler sees it,
  // and no success banner, so an operator does.
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.out.ends_with("  - Software:     0 aplicaciones instaladas\n"))
      << r.out;
  EXPECT_EQ(r.out.find("COMPLETADA CON ÉXITO"), std::string::npos) << r.out;
  // The line ends with the system's own reason, whatever its wording.
  const std::string tag = "[X] Error guardando caché local: ";
  const std::size_t at = r.err.rfind(tag);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_TRUE(at == 0 || r.err[at - 1] == '\n') << r.err;
  EXPECT_GT(r.err.size(), at + tag.size() + 1) << r.err;
  const std::string lost =
      "[X] El informe de esta ejecución no se ha guardado: ni la base de "
      "datos ni la caché local lo han aceptado.\n";
  EXPECT_EQ(r.err.find('\n', at) + 1, r.err.size() - lost.size()) << r.err;
  EXPECT_TRUE(r.err.ends_with(lost)) << r.err;
}

// The run log is used only as a regular file. A named pipe in its place
// would hold the run before its banner; a link would append to whatever it
// points at. Either costs one warning; the run, its report and the entry
// itself are as without a log.
TEST_F(AgentTest, ALogThatIsNotARegularFileNeverHoldsOrRedirectsTheRun) {
  const auto logs = machine_.path() / "machine/drive_c/ProgramData/Quilmor/logs";
  machine_.write("machine/drive_c/Windows/win.ini", "[fonts]\n");
  struct Case {
    const char* what;
    std::function<void()> place;
  };
  const Case cases[] = {
      {"a named pipe",
       [&] { ASSERT_EQ(::mkfifo((logs / "agent.log").c_str(), 0644), 0); }},
      {"a link to a file",
       [&] {
         std::filesystem::create_symlink(
             machine_.path() / "machine/drive_c/Windows/win.ini",
             logs / "agent.log");
       }},
      {"a link to nothing yet",
       [&] {
         std::filesystem::create_symlink(
             machine_.path() / "machine/drive_c/Windows/new.ini",
             logs / "agent.log");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(logs);
    std::filesystem::create_directories(logs);
    c.place();
    const AgentRun r = testing::run_agent_process(
        {"--no-clean"}, env_, machine_.str() + "/cwd",
        testing::kHangGuardSeconds);
    ASSERT_FALSE(r.killed) << "the run waited on its log";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(kBanner)) << r.out;
    EXPECT_TRUE(r.out.ends_with(kFinalBanner)) << r.out;
    EXPECT_TRUE(r.err.starts_with(
        "[!] No se pudo escribir el registro de ejecución "
        "C:\\ProgramData\\Quilmor\\logs\\agent.log: "))
        << r.err;
    EXPECT_EQ(machine_.read("machine/drive_c/Windows/win.ini"), "[fonts]\n");
    EXPECT_FALSE(std::filesystem::exists(machine_.path() /
                                         "machine/drive_c/Windows/new.ini"));
    const auto kind = std::filesystem::symlink_status(logs / "agent.log").type();
    EXPECT_TRUE(kind == std::filesystem::file_type::fifo ||
                kind == std::filesystem::file_type::symlink);
  }
}

// A machine name (any text of the PC) with line breaks and terminal
// escapes can neither forge a console or log line nor steer the terminal:
// what is printed shows them escaped, while the report keeps the name as
// it is.
TEST_F(AgentTest, ControlCharactersOfThePcAreShownEscaped) {
  const std::string forged =
      "PC-01\r\n2025-03-14 09:26:53Z out [✓] Auditoría guardada y "
      "procesada exitosamente en la base de datos.\x1b[2J\x7f\xc2\x9b";
  env_["COMPUTERNAME"] = forged;
  const AgentRun r = run({"--no-clean"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  - Equipo:       PC-01\\x0d\\x0a2025-03-14 "
                       "09:26:53Z out [✓] Auditoría guardada y procesada "
                       "exitosamente en la base de datos.\\x1b[2J\\x7f"
                       "\\u009b (UNKNOWN-UUID)\n"),
            std::string::npos)
      << r.out;
  for (const char c : {'\r', '\x1b', '\x7f'}) {
    EXPECT_EQ(r.out.find(c), std::string::npos) << int(c);
  }
  EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos);
  // Every line of the log is one the agent wrote, with its time and
  // stream, and the forged one is not among them.
  const std::string log =
      machine_.read("machine/drive_c/ProgramData/Quilmor/logs/agent.log");
  std::istringstream lines(log);
  int forged_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(
        line, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:"
                         "[0-9]{2}Z (out|err|run) [^\r]*\r")))
        << line;
    if (line.starts_with("2025-03-14 09:26:53Z")) ++forged_lines;
  }
  EXPECT_EQ(forged_lines, 0) << log;
  // The report keeps the name exactly.
  ASSERT_EQ(cache_files().size(), 1u);
  const auto cached = nlohmann::ordered_json::parse(
      machine_.read("machine/drive_c/ProgramData/Quilmor/cache/" +
                    cache_files()[0]));
  EXPECT_EQ(cached["system"]["hostname"], forged);
  // The JSON printed is still JSON, and it carries the name exactly too.
  const AgentRun json = run({"--json", "--no-clean"});
  ASSERT_EQ(json.status, 0);
  EXPECT_EQ(json_of(json)["system"]["hostname"], forged);
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
}

// A tool that never exits and a WMI class that never answers cost their
// time limits, and the run still ends with its report.
TEST_F(AgentTest, StalledToolsAndWmiEndAtTheirLimits) {
  machine_.write("machine/wmi/ROOT/CIMV2/Win32_ComputerSystemProduct.stall",
                 "");
  machine_.write("machine/wmi/ROOT/CIMV2/Win32_ComputerSystem.json",
                 "[{\"PartOfDomain\": false, \"Workgroup\": \"OFICINA\"}]");
  for (const char* tool : {"manage-bde.exe", "powershell.exe", "cscript.exe"}) {
    machine_.write(std::string("machine/bin/") + tool,
                   "#!/bin/sh\nsleep 1000 &\nwait\n");
    std::filesystem::permissions(machine_.path() / "machine/bin" / tool,
                                 std::filesystem::perms::owner_all);
  }
  env_["QUILMOR_WAIT_LIMIT_SECONDS"] = "1";
  const AgentRun r = run({"--no-clean"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(kFinalBanner)) << r.out;
  ASSERT_EQ(cache_files().size(), 1u);
  const std::string text = [&] {
    std::ifstream in(cache_folder() / cache_files()[0]);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const auto report = nlohmann::ordered_json::parse(text);
  // The class that answered is in the report; the stalled one left its
  // defaults.
  EXPECT_EQ(report["system"]["domain_workgroup"], "OFICINA");
  EXPECT_TRUE(report["system"]["manufacturer"].is_null());
}

TEST_F(AgentTest, EnvFileInTheWorkingDirectoryIsLoaded) {
  machine_.write("cwd/.env", "AUTO_CLEAN=0\r\nDB_PASSWORD=\"pw\"\r\n");
  const AgentRun r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find(kCleanup), std::string::npos);
  EXPECT_NE(r.err.find("falta DB_CUSTODY_KEY."), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("pw"), std::string::npos);
}

TEST_F(AgentTest, BadEnvFilesNeverStopTheRun) {
  // Not UTF-8: ignored whole, so its AUTO_CLEAN=0 does not switch the
  // cleanup off. A NUL-bearing line is skipped while the next one loads.
  using namespace std::string_literals;
  const struct {
    std::string content;
    bool cleanup_runs;
  } cases[] = {
      {"AUTO_CLEAN=0\n\xFF\xFE\x80 binary\n"s, true},
      {"BAD=a\0b\nAUTO_CLEAN=0\n"s, false},
  };
  for (const auto& c : cases) {
    machine_.write("cwd/.env", c.content);
    const AgentRun r = run({"--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(json_of(r)["clean_report"] != nullptr, c.cleanup_runs)
        << c.content;
  }
}

TEST_F(AgentTest, UnusableMachineProfileIsAUsageError) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\n  \"elevated\": true,\n  oops\n}", "machine.json: line 3"},
      {R"({"elevated": "yes"})", "\"elevated\" must be true or false"},
      {R"({"uac": "maybe"})", "\"uac\""},
      {"[1, 2]", "machine.json: line 1"},
  };
  for (const auto& [text, expected] : cases) {
    machine_json(text);
    const AgentRun r = run({});
    EXPECT_EQ(r.status, 2) << text;
    EXPECT_EQ(r.out, "") << text;
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
  }
  machine_json("{}");
  machine_.write(
      "machine/registry/bad.reg",
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\X]\n"
      "\"v\"=dword:xyz\n");
  const AgentRun bad_reg = run({});
  EXPECT_EQ(bad_reg.status, 2);
  EXPECT_EQ(bad_reg.out, "");
  EXPECT_NE(bad_reg.err.find("bad.reg: line 4"), std::string::npos)
      << bad_reg.err;
  std::filesystem::remove(machine_.path() / "machine/registry/bad.reg");
  machine_.write("machine/wmi/ROOT/CIMV2/Win32_BIOS.json", "[\n{\"a\": }\n]");
  const AgentRun bad_wmi = run({});
  EXPECT_EQ(bad_wmi.status, 2);
  EXPECT_NE(bad_wmi.err.find("Win32_BIOS.json: line 2"), std::string::npos)
      << bad_wmi.err;

  env_["QUILMOR_MACHINE"] = machine_.str() + "/missing";
  const AgentRun missing = run({});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("missing"), std::string::npos);
  env_.erase("QUILMOR_MACHINE");
  const AgentRun unset = run({});
  EXPECT_EQ(unset.status, 2);
  EXPECT_NE(unset.err.find("QUILMOR_MACHINE"), std::string::npos);
}

}  // namespace
}  // namespace quilmor
