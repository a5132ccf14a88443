#include "platform/win32/win_process_runner.h"

#include <system_error>
#include <thread>
#include <vector>

#include "common/command_line.h"
#include "platform/win32/owners.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"
#include "platform/win32/windows_api.h"

namespace quilmor::win32 {
namespace {

constexpr DWORD kMaxUnits = 32'768;

std::wstring system_directory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const UINT n =
        GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(n);
  }
}

std::wstring path_variable() {
  std::vector<wchar_t> buffer(4096);
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(L"PATH", buffer.data(),
                                            static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    if (n > kMaxUnits) return {};
    buffer.resize(n);
  }
}

// "C:\..." or "\\server\share\...": a folder that does not depend on the
// current directory.
bool is_absolute_folder(std::wstring_view folder) {
  if (folder.size() >= 3 && folder[1] == L':' &&
      (folder[2] == L'\\' || folder[2] == L'/')) {
    return true;
  }
  return folder.size() >= 3 && folder[0] == L'\\' && folder[1] == L'\\';
}

// The system directory, then every absolute PATH entry, joined for
// SearchPathW. Relative entries ("." or an empty one) would name the
// current directory and are left out; quotes around an entry are removed.
std::wstring search_path() {
  std::wstring joined = system_directory();
  const std::wstring path = path_variable();
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring entry = path.substr(start, end - start);
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') {
      entry = entry.substr(1, entry.size() - 2);
    }
    if (is_absolute_folder(entry)) {
      if (!joined.empty()) joined.push_back(L';');
      joined += entry;
    }
    start = end + 1;
  }
  return joined;
}

bool is_plain_name(const std::string& program) {
  return !program.empty() &&
         program.find_first_of("/\\:") == std::string::npos && program != "." &&
         program != "..";
}

// Reads the pipe until every writer has closed it.
void drain(HANDLE pipe, std::string* keep) {
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &n,
                  nullptr) ||
        n == 0) {
      return;  // ERROR_BROKEN_PIPE: the child and its heirs are gone
    }
    if (keep != nullptr) keep->append(buffer.data(), n);
  }
}

struct Pipe {
  UniqueHandle read_end;
  UniqueHandle write_end;  // inherited by the child
};

bool make_pipe(Pipe& pipe) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
  pipe.read_end.reset(read_end);
  pipe.write_end.reset(write_end);
  // Only the child's end is inheritable.
  return SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

std::optional<std::wstring> WinProcessRunner::find_program(
    const std::string& program) {
  if (!is_plain_name(program)) return std::nullopt;
  const std::wstring folders = search_path();
  const std::wstring name = to_wide(program);
  std::vector<wchar_t> found(MAX_PATH);
  for (;;) {
    // With a path of its own, SearchPathW looks nowhere else; ".exe" is
    // added only to a name without an extension.
    const DWORD n =
        SearchPathW(folders.c_str(), name.c_str(), L".exe",
                    static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < found.size()) {
      const std::wstring path(found.data(), n);
      const DWORD attributes = GetFileAttributesW(path.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES ||
          (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
      }
      return path;
    }
    if (n > kMaxUnits) return std::nullopt;
    found.resize(n);
  }
}

Result<ProcessResult> WinProcessRunner::run(const std::string& program,
                                            const std::string& argument_text) {
  const std::optional<std::wstring> path = find_program(program);
  if (!path) return error_from_win32(ERROR_FILE_NOT_FOUND);

  // The child's runtime reads its own name first; the path is quoted by
  // the same rules as the arguments.
  const std::string path_text = from_wide_lossy(*path);
  std::string command_line = quote_windows_argument(path_text);
  if (!argument_text.empty()) command_line += " " + argument_text;
  std::wstring wide_command = to_wide(command_line);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr));
  if (!input) return last_error();
  Pipe out;
  Pipe err;
  if (!make_pipe(out) || !make_pipe(err)) return last_error();

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = out.write_end.get();
  startup.hStdError = err.write_end.get();
  PROCESS_INFORMATION info{};
  // No window, environment, directory or console change: the child shares
  // the agent's console.
  if (!CreateProcessW(path->c_str(), wide_command.data(), nullptr, nullptr,
                      TRUE, 0, nullptr, nullptr, &startup, &info)) {
    return last_error();
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  // Our copies of the child's ends go, so the reads end with the child.
  input.reset();
  out.write_end.reset();
  err.write_end.reset();

  ProcessResult result;
  std::thread error_reader;
  try {
    error_reader = std::thread(drain, err.read_end.get(), nullptr);
  } catch (const std::system_error&) {
    // Without a second reader a chatty child could block forever.
    TerminateProcess(process.get(), 1);
    return error_from_win32(ERROR_NOT_ENOUGH_MEMORY);
  }
  drain(out.read_end.get(), &result.stdout_bytes);
  error_reader.join();

  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code)) {
    result.exit_code = static_cast<std::int32_t>(code);
  }
  return result;
}

}  // namespace quilmor::win32
