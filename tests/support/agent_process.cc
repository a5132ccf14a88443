/*
 * Starts the built agent with posix_spawn, with /dev/null as input, two pipes as output and error,
 * only the given environment, and the given folder as working directory. run_agent_process builds
 * argv and envp, spawns the agent and closes its own write ends. It then hands the read ends to
 * drain, which polls both pipes and appends to the AgentRun strings until each reaches end of
 * file. With a positive timeout the child leads its own process group, and drain kills that whole
 * group once the deadline passes. waitpid then collects the exit code.
 */
#include "support/agent_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace quilmor::testing {
namespace {

// Reads both streams until every writer closed them; past the deadline
// (when there is one) the process group is killed and reading goes on to
// the end of what it wrote.
void drain(int out_fd, int err_fd, AgentRun& run, pid_t group,
           std::optional<std::chrono::steady_clock::time_point> deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  // Streams not yet at end of file; the loop ends only when both are closed.
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    // -1 makes poll block without a timeout. This applies with no deadline and after the kill,
    // when reading just waits for the writers to close.
    int wait_ms = -1;
    if (deadline && !run.killed) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      // Deadline reached: SIGKILL to the negated group id reaches every process in the group, not
      // only the child.
      if (left.count() <= 0) {
        ::kill(-group, SIGKILL);
        run.killed = true;
      } else {
        // duration_cast truncates, so one extra millisecond keeps poll from waking just short of
        // the deadline: 1500.7 ms left becomes 1500 + 1 = 1501.
        wait_ms = static_cast<int>(left.count()) + 1;
      }
    }
    const int ready = ::poll(fds, 2, wait_ms);
    // A timeout or an interrupted poll reports nothing ready, and the next pass checks the
    // deadline again.
    if (ready <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed stream has fd -1, which poll ignores. revents is set for a hang-up as well as for
      // data.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // A read of 0 means every writer closed the pipe; an error is handled the same way and
      // closes the stream.
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

AgentRun run_agent_process(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& env,
                           const std::string& working_directory,
                           int kill_after_seconds) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe descriptors out of the agent. Its only copies are the
  // dup2'd 1 and 2, which stay open across exec.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // argv[0] is the agent path, which is also the program spawned. argv_text and env_text own the
  // strings that the char* vectors point into.
  std::vector<std::string> argv_text = {QUILMOR_AGENT_PATH};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  // Only these variables reach the agent; nothing is inherited from the test process.
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input comes from /dev/null, so any read of it sees end of file instead of waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
  // A group of its own, so that a kill reaches a relaunched copy too.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (kill_after_seconds > 0) {
    // Group id 0 makes the child the leader of a new group whose id is its pid, which is what
    // drain later signals.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes,
                                    argv.data(), envp.data());
  // The parent's write ends are closed before any throw. They must be closed, or the pipes never
  // reach end of file and drain never returns.
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) throw std::runtime_error("spawn failed");

  AgentRun run;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Measured from after the spawn on the steady clock, so wall-clock changes do not move it.
  if (kill_after_seconds > 0) {
    deadline = std::chrono::steady_clock::now() +
               std::chrono::seconds(kill_after_seconds);
  }
  drain(out_pipe[0], err_pipe[0], run, pid, deadline);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  // A run ended by a signal, including the guard's kill, gives -1.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return run;
}

}  // namespace quilmor::testing
