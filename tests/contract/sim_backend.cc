// The contract suites on the simulated machine: a profile folder made for
// each test, loaded the way the Linux agent loads one.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "contract/backend.h"
#include "platform/sim/sim_platform.h"

namespace quilmor::contract {
namespace {

namespace fs = std::filesystem;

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

constexpr char kOperatingSystem[] = R"([{
  "Caption": "Microsoft Windows 10 Pro",
  "TotalVisibleMemorySize": {"cimtype": "uint64", "variant": "bstr", "value": "16777216"}
}])";

constexpr char kProcessor[] = R"([{
  "Name": "Contract CPU",
  "NumberOfCores": {"cimtype": "uint32", "variant": "i4", "value": 4}
}])";

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

void install_tool(const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(QUILMOR_FAKE_TOOL, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
}

class SimBackend : public Backend {
 public:
  explicit SimBackend(const BackendSetup& setup)
      : root_(fresh_folder()), old_cwd_(fs::current_path()) {
    write(root_ / "machine.json", kMachine);
    fs::create_directories(root_ / "drive_c" / "scratch");
    write(root_ / "wmi" / "ROOT" / "CIMV2" / "Win32_OperatingSystem.json",
          kOperatingSystem);
    write(root_ / "wmi" / "ROOT" / "CIMV2" / "Win32_Processor.json",
          kProcessor);
    if (!setup.registry.empty()) {
      write(root_ / "registry" / "contract.reg",
            "Windows Registry Editor Version 5.00\n\n" + setup.registry);
    }
    if (setup.tools) {
      install_tool(root_ / "bin" / kToolName);
      write(root_ / "bin" / (std::string(kToolStem) + ".out"),
            setup.tool_output);
      install_tool(root_ / "cwd" / (std::string(kPlantedName) + ".exe"));
      install_tool(root_ / "cwd" / kPlantedName);
      fs::current_path(root_ / "cwd");
    }
    auto loaded = sim::load_sim_machine(root_.string());
    if (!loaded) throw std::runtime_error(loaded.error().message);
    machine_ = std::move(loaded).value();
  }

  ~SimBackend() override {
    std::error_code ignored;
    fs::current_path(old_cwd_, ignored);
    fs::remove_all(root_, ignored);
  }

  Platform& platform() override { return machine_->platform(); }
  std::string scratch() override { return "C:\\scratch"; }
  std::string name() const override { return "simulated machine"; }

  bool make_directory_link(const std::string& link,
                           const std::string& target) override {
    std::error_code error;
    fs::create_directory_symlink(host(target), host(link), error);
    return !error;
  }

 private:
  // "C:\scratch\x" is drive_c/scratch/x in the profile.
  fs::path host(std::string path) const {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    return root_ / "drive_c" / path.substr(3);
  }

  fs::path root_;
  fs::path old_cwd_;
  std::unique_ptr<sim::SimMachine> machine_;
};

}  // namespace

std::unique_ptr<Backend> make_backend(const BackendSetup& setup) {
  return std::make_unique<SimBackend>(setup);
}

}  // namespace quilmor::contract
