// The contract suites on the Win32 backend (run under Wine by
// scripts/wine-test): real folders under %TEMP%, registry content imported
// with reg.exe, the helper tool put on PATH.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "contract/backend.h"
#include "platform/win32/win_platform.h"
#include "platform/win32/windows_api.h"
// After windows.h: GetProcessMemoryInfo (kernel32 since Windows 7).
#include <aclapi.h>
#include <psapi.h>
#include <sddl.h>
#include "platform/win32/test_paths.h"

namespace quilmor::contract {
namespace {

namespace fs = std::filesystem;
using quilmor::win32::testing::path_of;
using quilmor::win32::testing::utf8_path;

// Every key the registry suite may create; removed before and after.
constexpr const char* kContractKeys[] = {
    "HKCU\\Software\\QuilmorContract",
    "HKLM\\SOFTWARE\\QuilmorContract",
    "HKLM\\SOFTWARE\\WOW6432Node\\QuilmorContract",
};

// std::system, asked again when it answers -1: the command interpreter
// itself did not start, which Wine does now and then under load, so the
// command never ran.
int run_command(const std::string& command) {
  int status = -1;
  // Up to three tries, with half a second of sleep before each retry. Any status other than -1
  // ends the loop and is returned as it is, including a non-zero exit code of the command itself.
  for (int attempt = 0; attempt < 3 && status == -1; ++attempt) {
    if (attempt > 0) Sleep(500);
    status = std::system(command.c_str());
  }
  return status;
}

// cmd's NUL redirection drops both output streams, so reg and mklink messages stay out of the test
// log and only the status comes back.
int run_quietly(const std::string& command) {
  return run_command(command + " >NUL 2>&1");
}

// Each status is ignored: a key that was never created makes reg delete fail, and that is not an
// error here.
void remove_contract_keys() {
  for (const char* key : kContractKeys) {
    (void)run_quietly(std::string("reg delete \"") + key + "\" /f");
  }
}

// reg.exe imports the same .reg text the simulated machine loads, written
// the way "reg export" writes it: UTF-16LE with a byte-order mark, CR LF.
void import_registry(const fs::path& folder, const std::string& body) {
  // The header line and a blank line are prepended, so callers pass only the key and value
  // sections.
  const std::string text = "Windows Registry Editor Version 5.00\n\n" + body;
  const std::u16string units = quilmor::win32::testing::utf16(text);
  const fs::path file = folder / "contract.reg";
  std::ofstream out(file, std::ios::binary);
  // 0xFF 0xFE is the UTF-16LE byte-order mark.
  out.put(static_cast<char>(0xFF)).put(static_cast<char>(0xFE));
  for (const char16_t unit : units) {
    // Each LF gets a CR unit (0x0D 0x00) written in front of it, so the header's two newlines come
    // out as CR LF CR LF.
    if (unit == u'\n') out.put('\r').put('\0');
    // The low byte goes first, then the high byte. For example u'é' (0x00E9) is written as E9 00.
    out.put(static_cast<char>(unit & 0xFF)).put(static_cast<char>(unit >> 8));
  }
  // The file is closed explicitly so that every byte is flushed before reg.exe reads it.
  out.close();
  const fs::path log = folder / "reg-import.log";
  // reg.exe's output goes to a log in the same folder, so a failed import can quote what reg.exe
  // said.
  const int status = run_command("reg import \"" + file.string() + "\" >\"" +
                                 log.string() + "\" 2>&1");
  if (status != 0) {
    std::ifstream in(log, std::ios::binary);
    const std::string said((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
    throw std::runtime_error("reg import of " + file.string() + " failed (" +
                             std::to_string(status) + "): " + said);
  }
}

// Contract backend on the real Win32 platform. Each instance owns its own temporary root, with
// scratch, tools and cwd folders below it. The destructor puts back PATH, the current directory
// and the registry keys.
class Win32Backend : public Backend {
 public:
  explicit Win32Backend(const BackendSetup& setup)
      : root_(fresh_folder()), old_cwd_(fs::current_path()) {
    fs::create_directories(root_ / "scratch");
    Environment& env = machine_.platform().env;
    // PATH is saved before anything changes it; an unset PATH is saved as empty.
    old_path_ = env.get("PATH").value_or("");
    // Keys left by any earlier run are removed before the import. registry_used_ makes the
    // destructor remove them again.
    if (!setup.registry.empty()) {
      registry_used_ = true;
      remove_contract_keys();
      import_registry(root_, setup.registry);
    }
    if (setup.tools) {
      const fs::path tool = quilmor::win32::testing::fake_tool_path();
      fs::create_directories(root_ / "tools");
      fs::create_directories(root_ / "cwd");
      // The tool is copied into tools under kToolName, with a .out file beside it that holds
      // setup.tool_output. A second copy is planted in cwd under kPlantedName; cwd becomes the
      // current directory but is not put on PATH.
      fs::copy_file(tool, root_ / "tools" / kToolName);
      std::ofstream(root_ / "tools" / (std::string(kToolStem) + ".out"),
                    std::ios::binary)
          << setup.tool_output;
      fs::copy_file(tool, root_ / "cwd" / (std::string(kPlantedName) + ".exe"));
      (void)env.set("PATH", utf8_path(root_ / "tools") + ";" + old_path_);
      fs::current_path(root_ / "cwd");
    }
  }

  // Every step ignores failure, so the destructor never throws. PATH and the current directory are
  // restored before root_ is removed, because Windows will not remove a folder that is a process's
  // current directory.
  ~Win32Backend() override {
    std::error_code ignored;
    (void)machine_.platform().env.set("PATH", old_path_);
    fs::current_path(old_cwd_, ignored);
    if (registry_used_) remove_contract_keys();
    fs::remove_all(root_, ignored);
  }

  Platform& platform() override { return machine_.platform(); }
  std::string scratch() override { return utf8_path(root_ / "scratch"); }
  std::string name() const override { return "Win32"; }

  // A failed OpenProcess counts as not running. A zero-timeout wait times out only while the
  // process has not exited, so an exited process that still has open handles reports false.
  bool process_running(std::uint64_t pid) override {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return false;  // no such process (any more)
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
  }

  // Reports the peak working set of this test process, not of any child it started. Returns
  // nullopt when the query fails.
  std::optional<std::uint64_t> peak_memory_bytes() override {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters,
                              sizeof counters)) {
      return std::nullopt;
    }
    return counters.PeakWorkingSetSize;
  }

  bool make_directory_link(const std::string& link,
                           const std::string& target) override {
    std::error_code error;
    // A real directory symbolic link is tried first; if that fails, cmd's mklink /J makes a
    // junction instead. Success is judged by what exists afterwards: either a symlink, or any
    // entry that the platform's metadata call finds at link.
    fs::create_directory_symlink(path_of(target), path_of(link), error);
    if (error) {
      // Without the symbolic-link privilege a junction does the same job.
      (void)run_quietly("mklink /J \"" + link + "\" \"" + target + "\"");
    }
    // mklink may answer success without making anything.
    return fs::is_symlink(fs::symlink_status(path_of(link), error)) ||
           machine_.platform().fs.metadata(link).ok();
  }
  // The SDDL grants Everyone (WD) full file access (FA), inherited by files and subfolders (OICI).
  // That single entry replaces the DACL of path, and the unprotected flag still lets the parent's
  // inheritable entries flow in.
  bool open_to_users(const std::string& path) override {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr)) {
      return false;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // If the DACL cannot be read out of the descriptor, SetNamedSecurityInfoW is skipped and the
    // code becomes ERROR_INVALID_DATA. Either way LocalFree still runs on the descriptor.
    const bool read =
        GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    // A mutable wide copy is needed because SetNamedSecurityInfoW takes a non-const name pointer.
    std::wstring native = path_of(path).wstring();
    const DWORD code =
        read ? SetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION |
                                         UNPROTECTED_DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, dacl, nullptr)
             : ERROR_INVALID_DATA;
    LocalFree(descriptor);
    return code == ERROR_SUCCESS;
  }

 private:
  fs::path root_;
  fs::path old_cwd_;
  std::string old_path_;
  bool registry_used_ = false;
  quilmor::win32::WinMachine machine_;
};

}  // namespace

// The factory the contract suites call. Each call yields a backend with its own temporary root and
// its own restore duties.
std::unique_ptr<Backend> make_backend(const BackendSetup& setup) {
  return std::make_unique<Win32Backend>(setup);
}

}  // namespace quilmor::contract
