#include "platform/win32/win_process_runner.h"

#include <atomic>
#include <cwchar>
#include <string>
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

// Reads the pipe until every writer has closed it, then signals `done`.
// What comes through is kept in `keep` up to the output cap; past it the
// job is ended (which closes every writer) and `too_long` is set. Without
// `keep` everything is dropped.
void drain(HANDLE pipe, std::string* keep, HANDLE job,
           std::atomic<bool>* too_long, HANDLE done) {
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &n,
                  nullptr) ||
        n == 0) {
      break;  // ERROR_BROKEN_PIPE: the child and its heirs are gone
    }
    if (keep == nullptr) continue;
    if (keep->size() + n > kMaxChildOutputBytes) {
      too_long->store(true);
      TerminateJobObject(job, 1);
      break;
    }
    keep->append(buffer.data(), n);
  }
  SetEvent(done);
}

// Ends every process still in the job and waits (a few seconds at most)
// until the last of them has exited: TerminateJobObject only starts their
// end.
void end_job(HANDLE job) {
  TerminateJobObject(job, 1);
  for (int waited_ms = 0; waited_ms < 5'000; ++waited_ms) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation,
                                   &accounting, sizeof accounting, nullptr) ||
        accounting.ActiveProcesses == 0) {
      return;
    }
    Sleep(1);
  }
}

bool hidden_from_children(std::wstring_view entry) {
  for (const char* name : kChildHiddenVariables) {
    const std::wstring wide = to_wide(name);
    // Windows matches variable names without regard to letter case.
    if (entry.size() > wide.size() && entry[wide.size()] == L'=' &&
        _wcsnicmp(entry.data(), wide.c_str(), wide.size()) == 0) {
      return true;
    }
  }
  return false;
}

// The agent's environment block less the variables children never see.
std::vector<wchar_t> child_environment() {
  std::vector<wchar_t> block;
  wchar_t* strings = GetEnvironmentStringsW();
  if (strings != nullptr) {
    for (const wchar_t* entry = strings; *entry != L'\0';
         entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      if (hidden_from_children(text)) continue;
      block.insert(block.end(), text.begin(), text.end());
      block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(strings);
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// A job that ends every process in it when it is closed.
UniqueHandle make_kill_job() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation,
                               &limits, sizeof limits)) {
    job.reset();
  }
  return job;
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
  // The child and everything it starts run in a job, so that a tool past
  // its time limit can be ended with its heirs; it starts suspended so that
  // nothing it starts escapes the job.
  UniqueHandle job = make_kill_job();
  if (!job) return last_error();
  std::vector<wchar_t> environment = child_environment();
  // No window, directory or console change: the child shares the agent's
  // console.
  if (!CreateProcessW(path->c_str(), wide_command.data(), nullptr, nullptr,
                      TRUE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                      environment.data(), nullptr, &startup, &info)) {
    return last_error();
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    const Error error = last_error();
    TerminateProcess(process.get(), 1);
    return error;
  }
  ResumeThread(thread.get());
  // Our copies of the child's ends go, so the reads end with the child.
  input.reset();
  out.write_end.reset();
  err.write_end.reset();

  UniqueHandle out_done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle err_done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!out_done || !err_done) {
    TerminateJobObject(job.get(), 1);
    return last_error();
  }
  ProcessResult result;
  std::atomic<bool> too_long{false};
  std::thread output_reader;
  std::thread error_reader;
  try {
    output_reader = std::thread(drain, out.read_end.get(), &result.stdout_bytes,
                                job.get(), &too_long, out_done.get());
    error_reader = std::thread(drain, err.read_end.get(), nullptr, job.get(),
                               &too_long, err_done.get());
  } catch (const std::system_error&) {
    // Without both readers a chatty child could block forever.
    TerminateJobObject(job.get(), 1);
    if (output_reader.joinable()) output_reader.join();
    return error_from_win32(ERROR_NOT_ENOUGH_MEMORY);
  }

  // The child has exited and both pipes are closed, or the limit came.
  const auto limit = limits_.current().child;
  const HANDLE ends[] = {process.get(), out_done.get(), err_done.get()};
  const DWORD waited =
      WaitForMultipleObjects(3, ends, TRUE, static_cast<DWORD>(limit.count()));
  const bool finished = waited < WAIT_OBJECT_0 + 3;
  // Ending the job closes every writer of the pipes, so the readers end;
  // after a child that ended on its own it ends whatever the child left
  // running.
  end_job(job.get());
  output_reader.join();
  error_reader.join();
  if (too_long.load()) {
    return Error{ErrorKind::kIo,
                 "el programa escribió más de " +
                     std::to_string(kMaxChildOutputBytes / (1024 * 1024)) +
                     " MiB en su salida"};
  }
  if (!finished) {
    return Error{ErrorKind::kIo,
                 "el programa no terminó dentro del tiempo límite"};
  }
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code)) {
    result.exit_code = static_cast<std::int32_t>(code);
  }
  return result;
}

}  // namespace quilmor::win32
