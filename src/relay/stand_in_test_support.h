// The stand-in relay (tests/peers/relay, Go on quic-go) as a test fixture:
// built once per test program, offline, beside the test program; started
// with its command line; its first line gives its ports and certificates,
// later lines are its events, and commands go to its standard input.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/unique_fd.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "tests/support/child_test.h"
#include "tests/support/timeouts.h"

namespace varu::relay::testing {

inline std::filesystem::path source_root() {
  if (const char* dir = std::getenv("VARU_TEST_SOURCE_DIR")) return dir;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
}

// Builds the stand-in into the test program's folder (under a lock, so
// that parallel test processes build it once) and gives its path; empty
// when the build failed.
inline std::filesystem::path stand_in_binary() {
  static const std::filesystem::path built = [] {
    const auto dir = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "stand-in-relay";
    std::filesystem::create_directories(dir);
    const auto src = source_root() / "tests/peers/relay";
    const auto bin = dir / "relay";
    using varu::testing::shell_quote;
    const std::string tmp = (dir / "relay.tmp").string();
    const std::string build = "cd " + shell_quote(src.string()) + " && if [ ! " + shell_quote(bin.string()) +
                              " -nt main.go ]; then GOPATH=/usr/share/gocode GO111MODULE=off GOPROXY=off GOFLAGS= GOCACHE=" +
                              shell_quote((dir / "cache").string()) + " go build -o " + shell_quote(tmp) + " . && mv " +
                              shell_quote(tmp) + " " + shell_quote(bin.string()) + "; fi";
    const int rc = std::system(
        ("timeout 300 flock " + shell_quote((dir / "lock").string()) + " sh -c " + shell_quote(build)).c_str());
    return rc == 0 ? bin : std::filesystem::path();
  }();
  return built;
}

// A child process whose first line is a JSON object (its ports and the
// like) and whose later lines are events; commands go to its standard input.
class PeerProcess {
 public:
  // `argv[0]` is looked up on PATH. With `info_line` false every line is
  // an event.
  explicit PeerProcess(std::vector<std::string> argv, bool info_line = true) : info_line_(info_line) {
    if (argv.empty() || argv[0].empty()) return;
    auto in = base::make_pipe();
    auto outp = base::make_pipe();
    if (!in || !outp) return;
    core::SpawnSpec spec{.argv = std::move(argv),
                         .search_path = true,
                         .env = core::environment_without({}),
                         .stdin_fd = in->read.get(),
                         .stdout_fd = outp->write.get(),
                         .stderr_fd = STDERR_FILENO};
    // A group of its own: the children it forks (socat's) end with it.
    spec.own_group = true;
    if (auto child = core::ChildProcess::start(spec)) child_.emplace(std::move(*child));
    in->read.reset();
    outp->write.reset();
    stdin_ = std::move(in->write);
    out_ = ::fdopen(outp->read.get(), "r");
    if (out_) outp->read.release();
    reader_ = std::thread([this] {
      char* l = nullptr;
      std::size_t c = 0;
      while (out_ && ::getline(&l, &c, out_) > 0) {
        std::string s(l);
        s = s.substr(0, s.find_last_not_of("\r\n") + 1);
        std::lock_guard lock(mutex_);
        if (!info_ && info_line_) {
          auto j = nlohmann::json::parse(s, nullptr, false);
          if (j.is_object()) info_ = j;
        } else {
          lines_.push_back(s);
        }
        cv_.notify_all();
      }
      std::free(l);
      std::lock_guard lock(mutex_);
      ended_ = true;
      cv_.notify_all();
    });
    if (info_line_) {
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, varu::testing::timeouts::process(), [&] { return info_.has_value() || ended_; });
    }
  }
  ~PeerProcess() {
    stdin_.reset();
    if (child_) {
      ::kill(-child_->pid(), SIGTERM);
      core::ignore(child_->wait(), "the stand-in is told to stop: only its reaping matters");
    }
    if (reader_.joinable()) reader_.join();
    if (out_) std::fclose(out_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool ready() const {
    std::lock_guard lock(mutex_);
    return info_.has_value();
  }

  // Ends the peer and its group at once, as a crash would: no goodbye to
  // anyone it talks to. Waits until it is reaped.
  void kill_now() {
    if (!child_) return;
    ::kill(-child_->pid(), SIGKILL);
    core::ignore(child_->wait(), "the stand-in is killed: only its reaping matters");
    child_.reset();
  }
  std::uint16_t port(const char* name) const {
    std::lock_guard lock(mutex_);
    return info_ && info_->contains(name) ? (*info_)[name].get<std::uint16_t>() : 0;
  }
  std::string text(const char* name) const {
    std::lock_guard lock(mutex_);
    return info_ && info_->contains(name) ? (*info_)[name].get<std::string>() : std::string();
  }

  // Sends one command line.
  void command(const std::string& line) {
    const std::string l = line + "\n";
    core::ignore(::write(stdin_.get(), l.data(), l.size()), "a dead stand-in fails the test's waits");
  }
  // Waits for the `n`th line (1-based) that starts with `prefix`; gives it.
  std::optional<std::string> wait_line(const std::string& prefix, std::size_t n = 1,
                                       std::chrono::milliseconds bound = varu::testing::timeouts::process()) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    cv_.wait_for(lock, bound, [&] {
      std::size_t seen = 0;
      for (const auto& l : lines_)
        if (l.starts_with(prefix) && ++seen == n) {
          found = l;
          return true;
        }
      return ended_;
    });
    return found;
  }
  // Waits for a line that holds `needle` anywhere.
  bool wait_contains(const std::string& needle, std::chrono::milliseconds bound = varu::testing::timeouts::process()) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [&] {
      for (const auto& l : lines_)
        if (l.find(needle) != std::string::npos) return true;
      return ended_;
    }) && std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  }
  std::size_t count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& l : lines_) n += l.starts_with(prefix);
    return n;
  }

 private:
  std::optional<core::ChildProcess> child_;
  base::UniqueFd stdin_;
  std::FILE* out_ = nullptr;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<nlohmann::json> info_;
  std::vector<std::string> lines_;
  bool info_line_ = true;
  bool ended_ = false;
};

class StandInRelay : public PeerProcess {
 public:
  // `mode` is "serve" or "client"; `args` its flags.
  explicit StandInRelay(std::vector<std::string> args, const std::string& mode = "serve")
      : PeerProcess(argv(std::move(args), mode), mode == "serve") {}
  // "127.0.0.1:<quic port>".
  std::string address() const { return "127.0.0.1:" + std::to_string(port("quic")); }

 private:
  static std::vector<std::string> argv(std::vector<std::string> args, const std::string& mode) {
    std::vector<std::string> a{stand_in_binary().string(), mode};
    a.insert(a.end(), args.begin(), args.end());
    return a;
  }
};

inline std::filesystem::path minecraft_peer_script() { return source_root() / "tests/peers/minecraft/servers.js"; }

}  // namespace varu::relay::testing
