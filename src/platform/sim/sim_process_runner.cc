#include "platform/sim/sim_process_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "common/command_line.h"
#include "platform/sim/posix_error.h"

extern char** environ;

namespace quilmor::sim {
namespace {

// Each run starts a keeper: a fork of the agent that marks itself a child
// subreaper and then starts the tool. A process the tool starts stays a
// descendant of the keeper whatever it does (a new session, a new process
// group, a double fork): once its parent ends it is handed to the keeper,
// never to init. When the agent says so, or when the agent is gone, the
// keeper ends every child it has, collects the ones handed to it on the
// way, and ends only when none is left. This is what a job object does on
// Windows; a process group alone is left by `setsid`.
//
// The keeper is forked from a process with other threads, so until it ends
// it calls nothing but the system (no allocation, no lock, no stdio): all
// it needs is prepared before the fork.

// What the keeper tells the agent, one record per write (far below
// PIPE_BUF, so a record arrives whole).
struct KeeperNote {
  enum Kind : int { kStarted = 1, kNotStarted = 2, kExited = 3 };
  int kind = 0;
  int value = 0;  // errno for kNotStarted, the wait status for kExited
};

struct KeeperPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  int out_fd;  // the tool's standard output and error: write ends
  int err_fd;
  int stop_fd;  // read end; its end of file (the agent closed its end, or
                // ended) tells the keeper to end everything
  int note_fd;  // write end of the keeper's notes
};

void write_note(int fd, int kind, int value) {
  const KeeperNote note{kind, value};
  while (::write(fd, &note, sizeof note) < 0 && errno == EINTR) {
  }
}

// The parent's pid from /proc/<name>/stat, or -1. The command name in
// parentheses may hold any character, so the fields are counted from the
// last ')'.
pid_t parent_of(int proc, const char* name) {
  char path[64];
  const std::size_t length = std::strlen(name);
  if (length + sizeof "/stat" > sizeof path) return -1;
  std::memcpy(path, name, length);
  std::memcpy(path + length, "/stat", sizeof "/stat");
  const int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[512];
  ssize_t n = 0;
  do {
    n = ::read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* at = std::strrchr(text, ')');
  // ") S 1234 ...": the state, then the parent.
  if (at == nullptr || at[1] != ' ' || at[2] == '\0' || at[3] != ' ') {
    return -1;
  }
  pid_t parent = 0;
  for (at += 4; *at >= '0' && *at <= '9'; ++at)
    parent = parent * 10 + (*at - '0');
  return parent;
}

// Sends SIGKILL to every process whose parent is this one and returns how
// many there were (zombies included), or -1 when /proc cannot be read.
// Until the keeper collects them, none of their pids can be reused.
int kill_children(pid_t self) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return -1;
  alignas(dirent64) char entries[16384];
  int found = 0;
  for (;;) {
    const ssize_t n = ::getdents64(proc, entries, sizeof entries);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      pid_t pid = 0;
      const char* c = entry->d_name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c != '\0' || pid <= 0) continue;  // not a process folder
      if (parent_of(proc, entry->d_name) == self) {
        ++found;
        ::kill(pid, SIGKILL);
      }
    }
  }
  ::close(proc);
  return found;
}

// Closes every descriptor the fork copied from the agent but the plan's
// own: another run's pipe held open here would never reach its end of
// file.
void close_other_descriptors(const KeeperPlan& plan) {
  int keep[] = {plan.out_fd, plan.err_fd, plan.stop_fd, plan.note_fd};
  std::sort(std::begin(keep), std::end(keep));
  unsigned from = 3;
  for (const int fd : keep) {
    if (static_cast<unsigned>(fd) > from) {
      ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    }
    from = std::max(from, static_cast<unsigned>(fd) + 1);
  }
  ::close_range(from, ~0U, 0);
}

[[noreturn]] void run_tool(const KeeperPlan& plan, int exec_status_fd) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &standard, nullptr);
  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 ||
      ::dup2(plan.out_fd, STDOUT_FILENO) < 0 ||
      ::dup2(plan.err_fd, STDERR_FILENO) < 0) {
    const int error = errno;
    (void)!::write(exec_status_fd, &error, sizeof error);
    ::_exit(127);
  }
  ::execve(plan.path, plan.argv, plan.envp);
  const int error = errno;
  (void)!::write(exec_status_fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void keep(const KeeperPlan& plan) {
  // A group of its own: the keyboard's signals for the agent's group must
  // not end the keeper before it has ended what the tool started (the
  // agent's own end reaches the keeper through the stop pipe).
  ::setpgid(0, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &action, nullptr);
  action.sa_handler = SIG_IGN;  // a note to an agent that is gone
  ::sigaction(SIGPIPE, &action, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  close_other_descriptors(plan);

  int exec_status[2];
  if (::pipe2(exec_status, O_CLOEXEC) != 0) {
    write_note(plan.note_fd, KeeperNote::kNotStarted, errno);
    ::_exit(0);
  }
  const pid_t tool = ::fork();
  if (tool == 0) run_tool(plan, exec_status[1]);
  const int fork_error = errno;
  ::close(exec_status[1]);
  ::close(plan.out_fd);  // from now on only the tool's processes write
  ::close(plan.err_fd);
  if (tool < 0) {
    write_note(plan.note_fd, KeeperNote::kNotStarted, fork_error);
    ::_exit(0);
  }
  // The status pipe closes on a successful exec; a failed one sends errno.
  int exec_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(exec_status[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  ::close(exec_status[0]);
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    while (::waitpid(tool, nullptr, 0) < 0 && errno == EINTR) {
    }
    write_note(plan.note_fd, KeeperNote::kNotStarted, exec_error);
    ::_exit(0);
  }
  write_note(plan.note_fd, KeeperNote::kStarted, 0);

  // Until the agent says stop: report the tool's end, and collect what
  // ends on its own meanwhile. Without pidfd_open (before Linux 5.3) the
  // tool's end is looked for every 10 ms.
  const int tool_fd = static_cast<int>(::syscall(SYS_pidfd_open, tool, 0));
  bool exited = false;
  for (;;) {
    pollfd fds[2] = {{plan.stop_fd, POLLIN, 0}, {tool_fd, POLLIN, 0}};
    const bool watch_tool = !exited && tool_fd >= 0;
    const int timeout = !exited && tool_fd < 0 ? 10 : -1;
    const int ready = ::poll(fds, watch_tool ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) break;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(-1, &status, WNOHANG)) > 0) {
      if (done == tool) {
        exited = true;
        write_note(plan.note_fd, KeeperNote::kExited, status);
      }
    }
    if (ready > 0 && fds[0].revents != 0) break;
  }

  // End everything: each round ends the keeper's children, and the
  // children of those it ended are handed to it for the next round.
  const pid_t self = ::getpid();
  for (;;) {
    const int found = kill_children(self);
    if (found == 0) break;
    if (found < 0) {
      // No /proc: the tool and its group are what can still be reached.
      ::kill(-self, SIGKILL);
      break;
    }
    while (::waitpid(-1, nullptr, 0) < 0 && errno == EINTR) {
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  ::_exit(0);
}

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

enum class Drained { kClosed, kTimedOut, kTooLong };

// Reads both pipes until every writer has closed them, so that neither can
// fill up and block the child. Standard output is kept up to the cap.
Drained drain(int out_fd, int err_fd, std::string& out,
              Clock::time_point deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    const int wait = remaining_ms(deadline);
    if (wait == 0) return Drained::kTimedOut;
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
        if (p.fd != out_fd) continue;  // standard error is read and dropped
        if (out.size() + static_cast<std::size_t>(n) > kMaxChildOutputBytes) {
          return Drained::kTooLong;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      p.fd = -1;  // end of stream; the owner closes the pipe
      --open;
    }
  }
  return Drained::kClosed;
}

// The keeper's next note, or nothing when the deadline came first or the
// keeper is gone.
std::optional<KeeperNote> next_note(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    KeeperNote note;
    const ssize_t n = ::read(fd, &note, sizeof note);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof note)) return std::nullopt;
    return note;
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
    close_read();
    close_write();
  }
  void close_read() {
    if (read_end >= 0) ::close(read_end), read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end), write_end = -1;
  }
  bool ok() const { return read_end >= 0; }
};

// The keeper from the agent's side. Ending it (closing the stop pipe and
// waiting for it) ends the tool and everything the tool started; it
// happens on every way out of run().
class Keeper {
 public:
  Keeper(pid_t pid, Pipe& stop) : pid_(pid), stop_(stop) {}
  ~Keeper() {
    stop_.close_write();
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

 private:
  pid_t pid_;
  Pipe& stop_;
};

Error timed_out() {
  return Error{ErrorKind::kIo,
               "el programa no terminó dentro del tiempo límite"};
}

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

  Pipe out, err, stop, notes;
  if (!out.ok() || !err.ok() || !stop.ok() || !notes.ok()) {
    return error_from_errno(errno);
  }
  const KeeperPlan plan{path->c_str(),  argv.data(),   envp.data(),
                        out.write_end,  err.write_end, stop.read_end,
                        notes.write_end};
  const pid_t pid = ::fork();
  if (pid < 0) return error_from_errno(errno);
  if (pid == 0) keep(plan);
  const Keeper keeper(pid, stop);
  out.close_write();
  err.close_write();
  stop.close_read();
  notes.close_write();

  const Clock::time_point deadline = Clock::now() + limits_.current().child;
  const std::optional<KeeperNote> started = next_note(notes.read_end, deadline);
  if (!started) return timed_out();
  if (started->kind == KeeperNote::kNotStarted) {
    return error_from_errno(started->value);
  }
  ProcessResult result;
  switch (drain(out.read_end, err.read_end, result.stdout_bytes, deadline)) {
    case Drained::kClosed:
      break;
    case Drained::kTimedOut:
      return timed_out();
    case Drained::kTooLong:
      return Error{ErrorKind::kIo,
                   "el programa escribió más de " +
                       std::to_string(kMaxChildOutputBytes / (1024 * 1024)) +
                       " MiB en su salida"};
  }
  const std::optional<KeeperNote> exited = next_note(notes.read_end, deadline);
  if (!exited || exited->kind != KeeperNote::kExited) return timed_out();
  if (WIFEXITED(exited->value)) result.exit_code = WEXITSTATUS(exited->value);
  return result;
}

}  // namespace quilmor::sim
