// A simulated machine that a test writes from code into a temporary folder:
// machine.json fields, WMI rows, registry values, files with their ages and
// tools in bin/ with a printed output and an exit code. Loaded on first use.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector/query/wmi.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace quilmor::sim {
class SimMachine;
}

namespace quilmor::testing {

class MachineFixture {
 public:
  // An elevated PC with drive C:, a reachable ROOT\CIMV2 and nothing else.
  MachineFixture();
  ~MachineFixture();
  MachineFixture(const MachineFixture&) = delete;
  MachineFixture& operator=(const MachineFixture&) = delete;

  // One top-level field of machine.json ("now_utc", "volumes", "deny", ...).
  void set(const std::string& key, nlohmann::json value);
  // The instances of a class (an array, or one object) in a namespace
  // written with forward slashes.
  void wmi(const std::string& wmi_class, const nlohmann::json& rows,
           const std::string& wmi_namespace = "ROOT/CIMV2");
  // Removes the namespace folder: connecting to it fails.
  void remove_wmi_namespace(const std::string& wmi_namespace = "ROOT/CIMV2");
  // One key of .reg text: `key` as reg export writes it
  // ("HKEY_LOCAL_MACHINE\\SOFTWARE\\..."), `values` the lines below it.
  void registry(const std::string& key, const std::string& values);
  // A file at a Windows path of drive C: ("C:\\Windows\\Temp\\a.log").
  void file(const std::string& windows_path, const std::string& content);
  // A folder at a Windows path of drive C:.
  void folder(const std::string& windows_path);
  // The write time of a file, as machine.json "file_times" takes it:
  // relative to now_utc ("-3h", "+1d", "-90m", "-30s") or RFC 3339.
  void file_time(const std::string& windows_path, const std::string& when);
  // A tool in bin/ that prints `output` exactly and exits with `exit_code`.
  void tool(const std::string& name, const std::string& output,
            int exit_code = 0);
  // A tool in bin/ with its own shell script body (after "#!/bin/sh").
  void tool_script(const std::string& name, const std::string& body);

  // The host path of a Windows path of drive C:, for checking files.
  std::string host_path(const std::string& windows_path) const;
  const TempDir& dir() const { return dir_; }

  // Loads the machine on first use; a malformed profile fails the test
  // and throws.
  Platform& platform();
  // The ROOT\CIMV2 connection, or null when it cannot be opened.
  WmiHandle* cimv2();
  // Deletes and removals the simulated file system was asked for, in order,
  // as "delete C:\\x: ok" / "remove C:\\x: failed" lines.
  std::vector<std::string> access_log();
  // Calls `hook` after each step of a walk through held folders ("list",
  // "open", "examine") with the machine path of the step, so a test can
  // change the drive at a moment it chooses (a folder swapped for a link).
  // Loads the machine first.
  void on_step(
      std::function<void(std::string_view step, const std::string& path)> hook);
  // Drops the loaded machine so the next platform() reads the folder again.
  void reload();

 private:
  void write_machine_json();

  TempDir dir_;
  nlohmann::json machine_ = nlohmann::json::object();
  std::unique_ptr<sim::SimMachine> loaded_;
  std::optional<WmiHandle> cimv2_;
  int registry_files_ = 0;
};

// A simulated file system over `root` (drive C: in root/drive_c) whose
// current directory is `cwd` (a host path; absent: the call fails), for
// tests of the driver and the cache that need no whole machine.
std::unique_ptr<FileSystem> make_sim_file_system(
    const std::string& root, std::optional<std::string> cwd = std::nullopt);

}  // namespace quilmor::testing
