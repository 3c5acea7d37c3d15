// Tests of presence against the fake Discord client (tests/peers/
// fake_discord.py): it listens on a Unix socket below a test folder, speaks
// Discord's IPC framing, records every frame it reads and sends pings,
// errors and closes on command.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "core/ignore.h"
#include "core/util/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::online::testing {

struct Frame {
  int conn = 0;
  int op = 0;  // -1: the connection ended
  std::string payload;
};

inline std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

class FakeDiscord {
 public:
  // `wrapper`: words put before the interpreter (`setpriv …`).
  FakeDiscord(const std::filesystem::path& socket, const std::filesystem::path& dir, std::string mode = "ready",
              std::vector<std::string> wrapper = {})
      : control_(dir / "control.sock"), record_(dir / "frames.jsonl") {
    const char* source = std::getenv("VARU_TEST_SOURCE_DIR");
    EXPECT_NE(source, nullptr) << "VARU_TEST_SOURCE_DIR isn't set";
    std::filesystem::create_directories(socket.parent_path());
    std::filesystem::create_directories(dir);
    core::SpawnSpec spec;
    spec.argv = wrapper;
    // The system's interpreter for another user, who may not reach ours, nor
    // the checkout (a folder only its owner may read): that user runs a copy
    // of the script in the fake's folder, which the test opens to it.
    const std::string python = wrapper.empty() ? "python3" : "/usr/bin/python3";
    std::filesystem::path script = std::filesystem::path(source ? source : ".") / "tests/peers/fake_discord.py";
    if (!wrapper.empty()) {
      const auto copy = dir / "fake_discord.py";
      std::error_code ec;
      std::filesystem::copy_file(script, copy, std::filesystem::copy_options::overwrite_existing, ec);
      EXPECT_FALSE(ec) << "the fake Discord couldn't be copied: " << ec.message();
      using std::filesystem::perms;
      std::filesystem::permissions(copy,
                                   perms::owner_read | perms::owner_write | perms::group_read | perms::others_read, ec);
      script = copy;
    }
    for (std::string word :
         {python, script.string(), std::string("--socket"), socket.string(), std::string("--control"),
          control_.string(), std::string("--record"), record_.string(), std::string("--mode"), mode})
      spec.argv.push_back(std::move(word));
    spec.search_path = true;
    spec.env = core::environment_without({});
    spec.stderr_fd = 2;
    auto child = core::ChildProcess::start(spec);
    EXPECT_TRUE(child) << "the fake Discord didn't start";
    if (child) child_.emplace(std::move(*child));
    EXPECT_TRUE(varu::testing::TempDir::await_exists(record_.string() + ".ready", varu::testing::timeouts::process()));
  }
  ~FakeDiscord() {
    if (child_) {
      child_->kill(SIGKILL);
      core::ignore(child_->wait(), "the fake is killed: only its reaping matters");
    }
  }
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  // Sends one control line; the fake's answer ("ok", or "none" without a
  // connection).
  std::string command(const std::string& line) {
    const base::UniqueFd socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = socket_fd.get();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, control_.c_str(), sizeof(addr.sun_path) - 1);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      const std::string text = line + "\n";
      (void)!::write(fd, text.data(), text.size());
      char buf[64];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof(buf))) > 0) answer.append(buf, static_cast<std::size_t>(n));
    }
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }

  std::vector<Frame> frames() const {
    std::vector<Frame> out;
    std::istringstream in(varu::testing::TempDir::read(record_));
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded()) continue;  // a line being written
      out.push_back({j["conn"].get<int>(), j["op"].get<int>(), unhex(j["hex"].get<std::string>())});
    }
    return out;
  }

  // The frames of one opcode.
  std::vector<Frame> frames(int op) const {
    std::vector<Frame> out;
    for (auto& f : frames())
      if (f.op == op) out.push_back(f);
    return out;
  }

  // Waits (bounded) until `done` holds for the recorded frames.
  bool await(const std::function<bool(const std::vector<Frame>&)>& done,
             std::chrono::milliseconds limit = varu::testing::timeouts::event()) const {
    return varu::testing::eventually([&] { return done(frames()); }, limit);
  }
  bool await_count(int op, std::size_t n) const {
    return await([&](const std::vector<Frame>& all) {
      std::size_t k = 0;
      for (auto& f : all) k += f.op == op;
      return k >= n;
    });
  }

 private:
  std::filesystem::path control_;
  std::filesystem::path record_;
  std::optional<core::ChildProcess> child_;
};

// Sets an environment variable for a scope (unset when `value` is null).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace varu::online::testing
