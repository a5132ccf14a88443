/*
 * Builds a simulated machine in a temporary folder from test calls and loads it only when first
 * needed. Each setter writes its own piece and then calls reload: machine.json fields, WMI rows as
 * JSON, numbered .reg files, files under drive_c, or shell tools under bin. Reload drops the
 * cached machine and CIMV2 handle, so the next platform() call rewrites machine.json and reads the
 * whole folder again. cimv2, on_step and access_log all go through platform() first.
 * make_sim_file_system gives a lone simulated file system with a current directory the test
 * chooses.
 */
#include "support/machine_fixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/sim/sim_file_system.h"
#include "platform/sim/sim_platform.h"

namespace quilmor::testing {
namespace {

// "C:\\Windows\\Temp\\a.log" -> "drive_c/Windows/Temp/a.log".
std::string drive_c_relative(const std::string& windows_path) {
  // The path must start with C: or c:. Any other drive, or a string shorter than two characters,
  // throws.
  if (windows_path.size() < 2 || windows_path[1] != ':' ||
      (windows_path[0] != 'C' && windows_path[0] != 'c')) {
    throw std::invalid_argument("not a C: path: " + windows_path);
  }
  std::string relative = "drive_c";
  // Backslashes after the drive become slashes, then trailing slashes are trimmed but never into
  // "drive_c" itself (7 characters). For example, "C:\\Temp\\" gives "drive_c/Temp" and "C:\\"
  // gives "drive_c".
  for (std::size_t i = 2; i < windows_path.size(); ++i) {
    const char c = windows_path[i];
    relative.push_back(c == '\\' ? '/' : c);
  }
  while (relative.size() > 7 && relative.back() == '/') relative.pop_back();
  return relative;
}

// A simulated file system whose current directory the test chooses.
class FixedDirectoryFileSystem : public sim::SimFileSystem {
 public:
  // The base is built from *profile before profile_ takes the pointer. Moving the unique_ptr
  // leaves the profile where it is, and this object keeps it alive as long as the file system
  // exists.
  FixedDirectoryFileSystem(std::unique_ptr<sim::MachineProfile> profile,
                           std::optional<std::string> cwd)
      : SimFileSystem(*profile),
        profile_(std::move(profile)),
        cwd_(std::move(cwd)) {}
  // An empty cwd_ is how the header's "the call fails" case is produced.
  std::optional<std::string> current_directory() override { return cwd_; }

 private:
  std::unique_ptr<sim::MachineProfile> profile_;
  std::optional<std::string> cwd_;
};

}  // namespace

MachineFixture::MachineFixture() {
  // The .keep file makes drive_c exist from the start. Together with wmi/ROOT/CIMV2 and bin, this
  // is the default empty machine.
  dir_.write("drive_c/.keep", "");
  std::filesystem::create_directories(dir_.path() / "wmi/ROOT/CIMV2");
  std::filesystem::create_directories(dir_.path() / "bin");
}

MachineFixture::~MachineFixture() = default;

// Replaces the whole top-level field, so setting the same key twice keeps only the last value.
void MachineFixture::set(const std::string& key, nlohmann::json value) {
  machine_[key] = std::move(value);
  reload();
}

void MachineFixture::wmi(const std::string& wmi_class,
                         const nlohmann::json& rows,
                         const std::string& wmi_namespace) {
  // The namespace becomes a folder path, so it must use forward slashes ("ROOT/CIMV2").
  dir_.write("wmi/" + wmi_namespace + "/" + wmi_class + ".json", rows.dump(2));
  reload();
}

void MachineFixture::remove_wmi_namespace(const std::string& wmi_namespace) {
  std::filesystem::remove_all(dir_.path() / "wmi" / wmi_namespace);
  reload();
}

void MachineFixture::registry(const std::string& key,
                              const std::string& values) {
  // Each call gets the next number (fixture1.reg, fixture2.reg, ...), so later keys add files
  // instead of replacing earlier ones.
  dir_.write("registry/fixture" + std::to_string(++registry_files_) + ".reg",
             "Windows Registry Editor Version 5.00\n\n[" + key + "]\n" +
                 values + "\n");
  reload();
}

void MachineFixture::file(const std::string& windows_path,
                          const std::string& content) {
  dir_.write(drive_c_relative(windows_path), content);
  reload();
}

void MachineFixture::folder(const std::string& windows_path) {
  std::filesystem::create_directories(dir_.path() /
                                      drive_c_relative(windows_path));
  reload();
}

void MachineFixture::file_time(const std::string& windows_path,
                               const std::string& when) {
  // This only records the time in machine_; it reaches the file system when machine.json is
  // written at the next load.
  machine_["file_times"][windows_path] = when;
  reload();
}

void MachineFixture::tool(const std::string& name, const std::string& output,
                          int exit_code) {
  // The output goes to a separate file that the script cats, so it is printed byte for byte with
  // no shell quoting of its content.
  dir_.write("bin/" + name + ".out", output);
  tool_script(name, "cat \"$(dirname \"$0\")/" + name + ".out\"\nexit " +
                        std::to_string(exit_code));
}

void MachineFixture::tool_script(const std::string& name,
                                 const std::string& body) {
  dir_.write("bin/" + name, "#!/bin/sh\n" + body + "\n");
  ::chmod((dir_.path() / "bin" / name).c_str(), 0755);
  reload();
}

std::string MachineFixture::host_path(const std::string& windows_path) const {
  return (dir_.path() / drive_c_relative(windows_path)).string();
}

// A test that wrote machine.json by hand and set nothing keeps its file.
void MachineFixture::write_machine_json() {
  if (machine_.empty() &&
      std::filesystem::exists(dir_.path() / "machine.json")) {
    return;
  }
  // Once any set or file_time call has filled machine_, a hand-written machine.json is overwritten
  // on every load.
  dir_.write("machine.json", machine_.dump(2));
}

Platform& MachineFixture::platform() {
  if (!loaded_) {
    write_machine_json();
    auto machine = sim::load_sim_machine(dir_.str());
    if (!machine) {
      // ADD_FAILURE marks the test failed even if a caller catches the exception that follows.
      ADD_FAILURE() << machine.error().message;
      throw std::runtime_error(machine.error().message);
    }
    loaded_ = std::move(machine).value();
  }
  return loaded_->platform();
}

WmiHandle* MachineFixture::cimv2() {
  if (!cimv2_) {
    // A failed open is not cached, so the next call tries again.
    auto handle = open_wmi_connection(platform(), "ROOT\\CIMV2");
    if (!handle) return nullptr;
    cimv2_.emplace(std::move(*handle));
  }
  return &*cimv2_;
}

void MachineFixture::on_step(
    std::function<void(std::string_view step, const std::string& path)> hook) {
  (void)platform();
  loaded_->file_system().set_step_hook(std::move(hook));
}

std::vector<std::string> MachineFixture::access_log() {
  platform();
  std::vector<std::string> lines;
  for (const sim::FileAccess& access : loaded_->file_system().access_log()) {
    // Every operation other than kDelete is reported as "remove".
    const bool is_delete =
        access.operation == sim::FileAccess::Operation::kDelete;
    lines.push_back(std::string(is_delete ? "delete " : "remove ") +
                    access.path + (access.succeeded ? ": ok" : ": failed"));
  }
  return lines;
}

void MachineFixture::reload() {
  // The handle was opened on the loaded machine's platform, so it is dropped before the machine.
  cimv2_.reset();
  loaded_.reset();
}

std::unique_ptr<FileSystem> make_sim_file_system(
    const std::string& root, std::optional<std::string> cwd) {
  // C: and D: map to drive_c and drive_d under root.
  auto profile = std::make_unique<sim::MachineProfile>();
  profile->root = root;
  profile->drives['C'] = "drive_c";
  profile->drives['D'] = "drive_d";
  return std::make_unique<FixedDirectoryFileSystem>(std::move(profile),
                                                    std::move(cwd));
}

}  // namespace quilmor::testing
