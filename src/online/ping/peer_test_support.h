// Ping peers as test fixtures: a child process that prints its listeners'
// ports as a JSON object on its first line, then "accept NAME" lines, and
// ends when its standard input closes. `HostilePeer` is the misbehaving
// Python peer (tests/peers/mc_hostile.py), `MinecraftPeer` the servers of an
// independent protocol implementation (tests/peers/minecraft).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/unique_fd.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/timeouts.h"

namespace varu::online::testing {

// The source tree's root: from the test's environment, else two folders up
// from the test program (build/<preset>/).
inline std::filesystem::path source_root() {
  if (const char* dir = std::getenv("VARU_TEST_SOURCE_DIR")) return dir;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
}

// A port on 127.0.0.1 that refuses connections (held so for the test program).
inline std::uint16_t closed_port() { return varu::testing::refused_loopback_port(); }

class PeerProcess {
 public:
  // `args` start with the program (looked up on PATH); `env` adds
  // "NAME=value" entries.
  PeerProcess(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    auto in = base::make_pipe();
    auto out = base::make_pipe();
    if (!in || !out) return;
    core::SpawnSpec spec{.argv = std::move(args),
                         .search_path = true,
                         .env = core::environment_without({}),
                         .stdin_fd = in->read.get(),
                         .stdout_fd = out->write.get(),
                         .stderr_fd = STDERR_FILENO};
    spec.env.insert(spec.env.end(), env.begin(), env.end());
    if (auto child = core::ChildProcess::start(spec)) child_.emplace(std::move(*child));
    in->read.reset();
    out->write.reset();
    stdin_ = std::move(in->write);
    out_ = ::fdopen(out->read.get(), "r");
    if (out_) out->read.release();  // the FILE owns it now: fclose closes it
    char* line = nullptr;
    std::size_t cap = 0;
    if (child_ && ::getline(&line, &cap, out_) > 0) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object())
        for (auto& [k, v] : j.items()) ports_[k] = v.get<std::uint16_t>();
    }
    std::free(line);
    reader_ = std::thread([this] {
      char* l = nullptr;
      std::size_t c = 0;
      while (::getline(&l, &c, out_) > 0) {
        std::string s(l);
        s = s.substr(0, s.find_last_not_of("\r\n") + 1);
        std::lock_guard lock(mutex_);
        if (s.starts_with("accept ")) ++accepts_[s.substr(7)];
        if (s.starts_with("handshake ")) {
          const auto space = s.find(' ', 10);
          handshakes_[s.substr(10, space - 10)].push_back(s.substr(space + 1));
        }
        cv_.notify_all();
      }
      std::free(l);
    });
  }
  ~PeerProcess() {
    stdin_.reset();
    if (child_) {
      child_->kill(SIGTERM);
      core::ignore(child_->wait(), "the peer is told to stop: only its reaping matters");
    }
    if (reader_.joinable()) reader_.join();
    if (out_) std::fclose(out_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool ready() const { return !ports_.empty(); }
  std::uint16_t port(const std::string& name) const {
    auto it = ports_.find(name);
    return it == ports_.end() ? 0 : it->second;
  }
  // "127.0.0.1:port" of a listener.
  std::string address(const std::string& name) const { return "127.0.0.1:" + std::to_string(port(name)); }

  // Connections `name` accepted so far (their lines come in a moment after
  // the accept: `wait_accepts` waits for a count).
  std::size_t accepts(const std::string& name) {
    std::lock_guard lock(mutex_);
    return accepts_[name];
  }
  // The "HOST PORT" of each handshake `name` read.
  std::vector<std::string> handshakes(const std::string& name) {
    std::lock_guard lock(mutex_);
    return handshakes_[name];
  }
  bool wait_handshakes(const std::string& name, std::size_t n,
                       std::chrono::milliseconds limit = varu::testing::timeouts::event()) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return handshakes_[name].size() >= n; });
  }
  bool wait_accepts(const std::string& name, std::size_t n,
                    std::chrono::milliseconds limit = varu::testing::timeouts::event()) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return accepts_[name] >= n; });
  }

 private:
  std::optional<core::ChildProcess> child_;
  base::UniqueFd stdin_;
  std::FILE* out_ = nullptr;
  std::map<std::string, std::uint16_t> ports_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::size_t> accepts_;
  std::map<std::string, std::vector<std::string>> handshakes_;
};

class HostilePeer : public PeerProcess {
 public:
  // `specs` are "NAME=MODE[:ARG]" (see the script).
  explicit HostilePeer(const std::vector<std::string>& specs, const std::vector<std::string>& env = {})
      : PeerProcess(args(specs), env) {}

 private:
  static std::vector<std::string> args(const std::vector<std::string>& specs) {
    std::vector<std::string> a{"python3", (source_root() / "tests/peers/mc_hostile.py").string()};
    a.insert(a.end(), specs.begin(), specs.end());
    return a;
  }
};

inline std::filesystem::path minecraft_peer_dir() { return source_root() / "tests/peers/minecraft"; }

class MinecraftPeer : public PeerProcess {
 public:
  // `config` is the JSON array of servers (see servers.js).
  explicit MinecraftPeer(const std::string& config)
      : PeerProcess({"node", (minecraft_peer_dir() / "servers.js").string(), "serve", config}) {}
};

}  // namespace varu::online::testing
