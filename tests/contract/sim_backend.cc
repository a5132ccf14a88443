// The contract suites on the simulated machine: a profile folder made for
// each test, loaded the way the Linux agent loads one.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "contract/backend.h"
#include "platform/sim/sim_file_system.h"
#include "platform/sim/sim_platform.h"

namespace quilmor::contract {
namespace {

namespace fs = std::filesystem;

// Machine facts read from machine.json: an elevated session with one fixed NTFS volume mounted at
// C:\, the drive that host() maps onto the profile's drive_c folder.
constexpr char kMachine[] = R"({
  "elevated": true,
  "tick_count_ms": 3600000,
  "memory": {"total_phys": 17179869184, "avail_phys": 8589934592},
  "volumes": [{
    "name": "\\\\?\\Volume{8d1c0c1e-0000-0000-0000-100000000000}\\",
    "drive_type": "fixed", "label": "Sistema", "filesystem": "NTFS",
    "mount_paths": ["C:\\"],
    "total_bytes": 512105932800, "free_bytes": 128026483200
  }]
})";

// TotalVisibleMemorySize is a uint64 carried as a bstr, the shape the WMI contract expects 64-bit
// integers to have.
constexpr char kOperatingSystem[] = R"([{
  "Caption": "Microsoft Windows 10 Pro",
  "TotalVisibleMemorySize": {"cimtype": "uint64", "variant": "bstr", "value": "16777216"}
}])";

// NumberOfCores is a uint32 carried as an i4, and the WMI contract checks that its value is
// positive.
constexpr char kProcessor[] = R"([{
  "Name": "Contract CPU",
  "NumberOfCores": {"cimtype": "uint32", "variant": "i4", "value": 4}
}])";

// Services found on Windows and under Wine alike; some accept a stop
// request and some do not.
constexpr char kService[] = R"([
  {"Name": "BITS", "State": "Stopped", "AcceptStop": false},
  {"Name": "Eventlog", "State": "Running", "AcceptStop": true},
  {"Name": "MSIServer", "State": "Stopped", "AcceptStop": false},
  {"Name": "PlugPlay", "State": "Running", "AcceptStop": true},
  {"Name": "RpcEptMapper", "State": "Running", "AcceptStop": false},
  {"Name": "RpcSs", "State": "Running", "AcceptStop": false},
  {"Name": "Schedule", "State": "Running", "AcceptStop": true},
  {"Name": "Spooler", "State": "Running", "AcceptStop": true},
  {"Name": "Winmgmt", "State": "Running", "AcceptStop": true},
  {"Name": "wuauserv", "State": "Stopped", "AcceptStop": false}
])";

// IPSubnet lists one mask or prefix length per entry of IPAddress, in the
// same order. An adapter without addresses has them null, typed string[].
constexpr char kNetworkAdapterConfiguration[] = R"json([
  {"Description": "Intel(R) Ethernet Connection (7) I219-V",
   "IPEnabled": true, "DHCPEnabled": true,
   "MACAddress": "3C:52:82:1A:2B:3C",
   "IPAddress": ["192.168.1.20", "fe80::1c2b:3d4e:5f60:7182"],
   "IPSubnet": ["255.255.255.0", "64"]},
  {"Description": "WAN Miniport (IP)",
   "IPEnabled": false, "DHCPEnabled": false,
   "MACAddress": "A2:7E:20:52:41:53",
   "IPAddress": {"cimtype": "string[]", "variant": "null"},
   "IPSubnet": {"cimtype": "string[]", "variant": "null"}},
  {"Description": "Hyper-V Virtual Ethernet Adapter",
   "IPEnabled": true, "DHCPEnabled": false,
   "MACAddress": "00:15:5D:01:02:03",
   "IPAddress": ["2001:db8::7", "198.51.100.7"],
   "IPSubnet": ["128", "255.255.255.0"]},
  {"Description": "Microsoft Kernel Debug Network Adapter",
   "IPEnabled": true, "DHCPEnabled": true,
   "MACAddress": null,
   "IPAddress": {"cimtype": "string[]", "variant": "null"},
   "IPSubnet": {"cimtype": "string[]", "variant": "null"}}
])json";

// Missing parent folders are made first, so one call can write a deep path such as
// wmi/ROOT/CIMV2/...; an existing file is truncated and replaced.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The fake tool overwrites any earlier copy, then gains owner read, write and execute so it can
// run; its other permission bits are kept.
void install_tool(const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(QUILMOR_FAKE_TOOL, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
}

// The constructor writes every file the simulated machine reads and loads them last; the
// destructor returns to the old working directory and deletes the whole profile.
class SimBackend : public Backend {
 public:
  // old_cwd_ is captured here, before the body may change into root_/cwd, so the destructor can go
  // back to it.
  explicit SimBackend(const BackendSetup& setup)
      : root_(fresh_folder()), old_cwd_(fs::current_path()) {
    write(root_ / "machine.json", kMachine);
    fs::create_directories(root_ / "drive_c" / "scratch");
    write(root_ / "wmi" / "ROOT" / "CIMV2" / "Win32_OperatingSystem.json",
          kOperatingSystem);
    write(root_ / "wmi" / "ROOT" / "CIMV2" / "Win32_Processor.json",
          kProcessor);
    write(root_ / "wmi" / "ROOT" / "CIMV2" / "Win32_Service.json", kService);
    write(root_ / "wmi" / "ROOT" / "CIMV2" /
              "Win32_NetworkAdapterConfiguration.json",
          kNetworkAdapterConfiguration);
    // Registry text is written only when the setup gives some, behind the header line a .reg file
    // starts with.
    if (!setup.registry.empty()) {
      write(root_ / "registry" / "contract.reg",
            "Windows Registry Editor Version 5.00\n\n" + setup.registry);
    }
    // setup.tool_output is written beside the tool as kToolStem plus ".out"; copies named
    // kPlantedName, with and without ".exe", go into cwd, which becomes the process's working
    // directory.
    if (setup.tools) {
      install_tool(root_ / "bin" / kToolName);
      write(root_ / "bin" / (std::string(kToolStem) + ".out"),
            setup.tool_output);
      install_tool(root_ / "cwd" / (std::string(kPlantedName) + ".exe"));
      install_tool(root_ / "cwd" / kPlantedName);
      fs::current_path(root_ / "cwd");
    }
    // Loading comes after every file is written; a failed load throws, so no backend is returned
    // for that profile.
    auto loaded = sim::load_sim_machine(root_.string());
    if (!loaded) throw std::runtime_error(loaded.error().message);
    machine_ = std::move(loaded).value();
  }

  ~SimBackend() override {
    // Error codes keep the destructor from throwing; a failed restore or removal is passed over.
    std::error_code ignored;
    fs::current_path(old_cwd_, ignored);
    fs::remove_all(root_, ignored);
  }

  std::optional<std::vector<std::string>> access_log() override {
    std::vector<std::string> lines;
    for (const sim::FileAccess& access : machine_->file_system().access_log()) {
      const bool is_delete =
          access.operation == sim::FileAccess::Operation::kDelete;
      // A delete is logged as "delete " and any other operation as "remove ", followed by the path
      // and the outcome, so a failed non-delete of C:\x reads "remove C:\x: failed".
      lines.push_back(std::string(is_delete ? "delete " : "remove ") +
                      access.path + (access.succeeded ? ": ok" : ": failed"));
    }
    return lines;
  }
  Platform& platform() override { return machine_->platform(); }
  std::string scratch() override { return "C:\\scratch"; }
  std::string name() const override { return "simulated machine"; }

  bool process_running(std::uint64_t pid) override {
    // A process that ended but is not collected yet is a zombie: ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)),
                     std::istreambuf_iterator<char>());
    // The state letter sits two characters after the last ')', because the command name in
    // parentheses may itself hold ')' or spaces: in "7 (a) b) S", the ')' before " S" is found,
    // giving 'S', so the process counts as running. A missing pid gives empty text and false.
    const auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() &&
           text[paren + 2] != 'Z';
  }

  std::optional<std::uint64_t> peak_memory_bytes() override {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) {
        // std::stoull skips the leading spaces and stops at " kB", so 1234 kB yields 1263616
        // bytes; without a VmHWM line there is no value.
        return std::stoull(line.substr(6)) * 1024;  // "VmHWM:  1234 kB"
      }
    }
    return std::nullopt;
  }

  bool make_directory_link(const std::string& link,
                           const std::string& target) override {
    std::error_code error;
    // Both paths are translated by host(); any filesystem error becomes false rather than an
    // exception.
    fs::create_directory_symlink(host(target), host(link), error);
    return !error;
  }
  bool open_to_users(const std::string& path) override {
    std::error_code error;
    // The default replace mode sets read, write and execute for owner, group and others.
    fs::permissions(host(path), fs::perms::all, error);
    return !error;
  }

 private:
  // "C:\scratch\x" is drive_c/scratch/x in the profile.
  fs::path host(std::string path) const {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    // Precondition: at least three characters, else substr throws std::out_of_range; the drive
    // letter itself is never checked.
    return root_ / "drive_c" / path.substr(3);
  }

  fs::path root_;
  fs::path old_cwd_;
  // Owns the loaded machine, which platform() and access_log() use for the whole life of the
  // backend.
  std::unique_ptr<sim::SimMachine> machine_;
};

}  // namespace

// Every contract suite gets its backend here, and each call builds a new SimBackend with its own
// profile.
std::unique_ptr<Backend> make_backend(const BackendSetup& setup) {
  return std::make_unique<SimBackend>(setup);
}

}  // namespace quilmor::contract
