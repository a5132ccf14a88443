// What the console's tests need of the host: a clock they move by hand, the
// database probe over the host's sockets, and the console as a process of
// its own (for its exit on a signal).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/tcp_first_bytes.h"
#include "storage_db/db_probe.h"
#include "storage_db/db_settings.h"

extern char** environ;

namespace quilmor::testing {

// A monotonic clock that moves only when the test says so.
class ManualClock : public Clock {
 public:
  UtcTime now_utc() override { return UtcTime{1'700'000'000}; }
  std::uint64_t monotonic_ms() override { return ms_.load(); }
  void advance(std::chrono::milliseconds by) {
    ms_ += static_cast<std::uint64_t>(by.count());
  }

 private:
  std::atomic<std::uint64_t> ms_{1'000'000};
};

// Whether the database of `location` greets, over the host's sockets.
inline std::function<bool()> host_db_probe(DbSettings location) {
  return [location] {
    return db_server_answers(location, [](const DbEndpoint& endpoint,
                                          std::size_t want,
                                          std::chrono::milliseconds limit) {
      return sim::tcp_first_bytes(endpoint.host, endpoint.port, want, limit);
    });
  };
}

// The program at `path` (build/quilmor-console) started with `env` (added
// to this process's) in `folder`, its standard output and error in files of
// that folder (out.txt, err.txt).
class ConsoleProcess {
 public:
  ConsoleProcess(std::string path,
                 const std::map<std::string, std::string>& env,
                 const std::string& folder) {
    std::vector<std::string> texts;
    for (char** e = environ; *e != nullptr; ++e) texts.emplace_back(*e);
    for (const auto& [name, value] : env) texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, (folder + "/out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (folder + "/err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {path.data(), nullptr};
    const int failed =
        posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + path);
  }
  ~ConsoleProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ConsoleProcess(const ConsoleProcess&) = delete;
  ConsoleProcess& operator=(const ConsoleProcess&) = delete;

  void signal(int number) { ::kill(pid_, number); }
  // The exit status, or -1 when it ended by a signal.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace quilmor::testing
