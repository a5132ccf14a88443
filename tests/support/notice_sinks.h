// The notifier's loopback sinks (tests/console/notice_sinks.py) as a
// process of the test: an SMTP server that requires STARTTLS and AUTH, and
// an HTTP server for the webhook, each recording what it received in its
// folder. stop() takes both down; start() brings them back on the same
// ports; behave() changes how they answer while they run.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quilmor::testing {

class NoticeSinks {
 public:
  // `script` is notice_sinks.py; the sinks write into `folder`.
  NoticeSinks(std::string script, std::string folder, std::string user,
              std::string password)
      : script_(std::move(script)),
        folder_(std::move(folder)),
        user_(std::move(user)),
        password_(std::move(password)) {
    start();
  }
  ~NoticeSinks() { stop(); }
  NoticeSinks(const NoticeSinks&) = delete;
  NoticeSinks& operator=(const NoticeSinks&) = delete;

  void start() {
    if (pid_ > 0) return;
    std::vector<std::string> args = {
        "/usr/bin/python3", script_, "--out",      folder_,
        "--user",           user_,   "--password", password_};
    if (smtp_port_ != 0) {
      args.insert(args.end(), {"--smtp-port", std::to_string(smtp_port_),
                               "--http-port", std::to_string(http_port_)});
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) !=
        0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + script_);
    }
    // Up to a minute for the sinks to listen (a loaded machine).
    for (int i = 0; i < 2400; ++i) {
      std::ifstream in(folder_ + "/ports.json");
      if (in) {
        const nlohmann::json ports = nlohmann::json::parse(in);
        smtp_port_ = ports.at("smtp").get<std::uint16_t>();
        http_port_ = ports.at("http").get<std::uint16_t>();
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("the sinks ended before listening");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("the sinks did not start listening");
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::uint16_t smtp_port() const { return smtp_port_; }
  std::uint16_t http_port() const { return http_port_; }
  std::string ca_file() const { return folder_ + "/sink-cert.pem"; }

  // What each sink received, one record per mail or POST.
  std::vector<nlohmann::json> mails() const { return records("mail.jsonl"); }
  std::vector<nlohmann::json> hooks() const { return records("webhook.jsonl"); }
  // How each trickled webhook answer ended ("answered", "abandoned").
  std::vector<nlohmann::json> hook_answers() const {
    return records("webhook-answers.jsonl");
  }

  // How the sinks answer from the next mail or POST on (the keys of
  // notice_sinks.py's behaviour.json); {} answers at once.
  void behave(const nlohmann::json& behaviour) const {
    const std::string path = folder_ + "/behaviour.json";
    {
      std::ofstream out(path + ".tmp");
      out << behaviour.dump();
    }
    if (std::rename((path + ".tmp").c_str(), path.c_str()) != 0) {
      throw std::runtime_error("cannot write " + path);
    }
  }

 private:
  std::vector<nlohmann::json> records(const std::string& name) const {
    std::vector<nlohmann::json> found;
    std::ifstream in(folder_ + "/" + name);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) found.push_back(nlohmann::json::parse(line));
    }
    return found;
  }

  std::string script_;
  std::string folder_;
  std::string user_;
  std::string password_;
  pid_t pid_ = -1;
  std::uint16_t smtp_port_ = 0;
  std::uint16_t http_port_ = 0;
};

}  // namespace quilmor::testing
