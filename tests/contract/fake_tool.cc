// A stand-in for the system tools the agent starts, built for both targets.
// Its arguments are instructions, carried out in order:
//   --args            print every argument after this one, one per line
//   --stdin           read standard input to its end, print "stdin:<bytes>"
//   --flood N         write N bytes to standard error, then N to output
//   --say TEXT        print TEXT and a line feed
//   --exit N          end with status N (default 0)
//   --endless         write to standard output without end
//   --detach FILE     start a process of its own that sleeps for 1000 s,
//                     out of this one's reach (a new session on POSIX, a
//                     detached process on Windows, no handle inherited),
//                     write its process id to FILE and go on
// Called with anything else (as the agent calls a system tool), it prints
// the file <its own path without .exe>.out, when there is one, and ends
// with status 0: a canned answer for whatever it was asked.
// On Windows the arguments are read as UTF-16 (wmain) and printed as UTF-8,
// an unpaired surrogate as U+FFFD.
#include <cstdio>
#include <cstdlib>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif
#include <chrono>
#include <cwchar>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "common/unicode.h"
#endif

namespace {

void flood(std::FILE* stream, long count) {
  const std::string block(4096, 'x');
  while (count > 0) {
    const long piece = count < 4096 ? count : 4096;
    std::fwrite(block.data(), 1, static_cast<std::size_t>(piece), stream);
    count -= piece;
  }
  std::fflush(stream);
}

void endless(std::FILE* stream) {
  const std::string block(65536, 'x');
  while (std::fwrite(block.data(), 1, block.size(), stream) == block.size()) {
  }
}

// The detached process's id, or 0 when it could not be started.
unsigned long detach() {
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return 0;
  std::wstring command =
      L"\"" + std::wstring(self, length) + L"\" --sleep 1000";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr,
                      nullptr, &startup, &info)) {
    return 0;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
#else
  // Like `setsid sleep 1000 &` with its output sent elsewhere: the parent
  // goes on once the child has left the session and the pipes.
  int ready[2];
  if (::pipe(ready) != 0) return 0;
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::close(null);
    ::close(ready[0]);
    (void)!::write(ready[1], "x", 1);
    ::close(ready[1]);
    ::sleep(1000);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool left = child > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return left ? static_cast<unsigned long>(child) : 0;
#endif
}

}  // namespace

bool is_instruction(const std::string& arg) {
  return arg == "--args" || arg == "--stdin" || arg == "--flood" ||
         arg == "--say" || arg == "--exit" || arg == "--sleep" ||
         arg == "--env" || arg == "--endless" || arg == "--detach";
}

int canned_answer(std::string self) {
#ifdef _WIN32
  // The bytes as they are: no LF to CR LF translation on the way out.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (self.size() > 4 && (self.substr(self.size() - 4) == ".exe" ||
                          self.substr(self.size() - 4) == ".EXE")) {
    self.resize(self.size() - 4);
  }
  std::FILE* canned = std::fopen((self + ".out").c_str(), "rb");
  if (canned == nullptr) return 0;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, canned)) > 0) {
    std::fwrite(buffer, 1, n, stdout);
  }
  std::fclose(canned);
  std::fflush(stdout);
  return 0;
}

int run(const std::string& self, const std::vector<std::string>& args) {
  if (args.empty() || !is_instruction(args.front())) return canned_answer(self);
  int status = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--args") {
      for (std::size_t j = i + 1; j < args.size(); ++j) {
        std::printf("%s\n", args[j].c_str());
      }
      break;
    } else if (a == "--stdin") {
      long bytes = 0;
      while (std::fgetc(stdin) != EOF) ++bytes;
      std::printf("stdin:%ld\n", bytes);
    } else if (a == "--flood" && has_value) {
      const long count = std::strtol(args[++i].c_str(), nullptr, 10);
      std::fflush(stdout);
      flood(stderr, count);
      flood(stdout, count);
    } else if (a == "--say" && has_value) {
      std::printf("%s\n", args[++i].c_str());
    } else if (a == "--exit" && has_value) {
      status = std::atoi(args[++i].c_str());
    } else if (a == "--sleep" && has_value) {
      std::fflush(stdout);
      std::this_thread::sleep_for(
          std::chrono::seconds(std::atoi(args[++i].c_str())));
    } else if (a == "--endless") {
      endless(stdout);
      return 1;  // the reader went away
    } else if (a == "--detach" && has_value) {
      const unsigned long pid = detach();
      std::FILE* file = std::fopen(args[++i].c_str(), "wb");
      if (pid == 0 || file == nullptr) return 2;
      std::fprintf(file, "%lu\n", pid);
      std::fclose(file);
    } else if (a == "--env" && has_value) {
      const char* value = std::getenv(args[++i].c_str());
      std::printf("%s=%s\n", args[i].c_str(),
                  value != nullptr ? value : "<unset>");
    }
  }
  std::fflush(stdout);
  return status;
}

#ifdef _WIN32
// Windows hands the arguments over as UTF-16; the narrow main would get
// them in the ANSI code page. They are printed as UTF-8.
namespace {

std::string utf8_of(const wchar_t* text) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return quilmor::utf16_to_utf8_lossy(std::u16string_view(
      reinterpret_cast<const char16_t*>(text), std::wcslen(text)));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8_of(argv[i]));
  return run(argc > 0 ? utf8_of(argv[0]) : std::string(), args);
}
#else
int main(int argc, char** argv) {
  return run(argc > 0 ? argv[0] : "",
             std::vector<std::string>(argv + 1, argv + argc));
}
#endif
