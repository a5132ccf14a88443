#include "platform/sim/sim_process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

#include "common/command_line.h"
#include "platform/sim/posix_error.h"
#include "platform/sim/posix_ports.h"
#include "platform/wait_limits.h"

extern char** environ;

namespace quilmor::sim {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Reads both pipes until the child closes them, so that neither can fill
// up and block it. False when the deadline came first.
bool drain(int out_fd, int err_fd, std::string& out,
           Clock::time_point deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    const int wait = remaining_ms(deadline);
    if (wait == 0) return false;
    const int ready = ::poll(fds, 2, wait);
    if (ready == 0) continue;  // the loop head sees the deadline
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (pollfd& p : fds) {
      if (p.fd < 0 || p.revents == 0) continue;
      const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        if (p.fd == out_fd) out.append(buffer, static_cast<std::size_t>(n));
        continue;  // standard error is read and dropped
      }
      p.fd = -1;  // end of stream; the owner closes the pipe
      --open;
    }
  }
  return true;
}

// Waits for the child until the deadline; false when it is still running.
bool wait_exit(pid_t pid, int& status, Clock::time_point deadline) {
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true;  // nothing left to wait for
    if (remaining_ms(deadline) == 0) return false;
    ::usleep(5'000);
  }
}

bool hidden_from_children(const char* entry) {
  for (const char* name : kChildHiddenVariables) {
    const std::size_t length = std::strlen(name);
    if (std::strncmp(entry, name, length) == 0 && entry[length] == '=') {
      return true;
    }
  }
  return false;
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) read_end = fds[0], write_end = fds[1];
  }
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  bool ok() const { return read_end >= 0; }
};

}  // namespace

std::optional<std::string> SimProcessRunner::find(
    const std::string& program) const {
  if (program.empty() || program.find_first_of("/\\:") != std::string::npos) {
    return std::nullopt;
  }
  for (const std::string& name : {program, program + ".exe"}) {
    const std::string path = bin_folder_ + "/" + name;
    if (is_executable_file(path)) return path;
  }
  return std::nullopt;
}

Result<ProcessResult> SimProcessRunner::run(const std::string& program,
                                            const std::string& argument_text) {
  const std::optional<std::string> path = find(program);
  if (!path) return error_from_errno(ENOENT);

  std::vector<std::string> arguments = split_windows_arguments(argument_text);
  arguments.insert(arguments.begin(), *path);
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The agent's environment, less what only the agent may know.
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!hidden_from_children(*entry)) envp.push_back(*entry);
  }
  envp.push_back(nullptr);

  Pipe out, err;
  if (!out.ok() || !err.ok()) return error_from_errno(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write_end, STDERR_FILENO);
  // A group of its own, so that the child and everything it starts can be
  // ended together, as a job object does on Windows.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path->c_str(), &actions, &attributes,
                                    argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out.write_end), out.write_end = -1;
  ::close(err.write_end), err.write_end = -1;
  if (spawned != 0) return error_from_errno(spawned);

  PosixEnvironment env;
  const Clock::time_point deadline = Clock::now() + wait_limits(env).child;
  ProcessResult result;
  int status = 0;
  const bool finished =
      drain(out.read_end, err.read_end, result.stdout_bytes, deadline) &&
      wait_exit(pid, status, deadline);
  if (!finished) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Error{ErrorKind::kIo,
                 "el programa no terminó dentro del tiempo límite"};
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace quilmor::sim
