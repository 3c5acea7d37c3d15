// A real process standing in for a test client's game: a shell command in a
// process group of its own, registered as a client, with a watcher thread
// that publishes the client's end (stopped on a clean exit or after a stop
// request, else crashed) the way the client's exit watcher would.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/util/child_process.h"
#include "dev/clients/headless_clients.h"
#include "tests/support/timeouts.h"

namespace varu::testing {

class TestClientProcess {
 public:
  // Starts `/bin/sh -c script` and registers it as client `id` (player
  // `name`, folder `dir`, `lean` or not, spawned by `owner`) in `state`.
  TestClientProcess(dev::TestClientRegistry& registry, std::string id, std::string name,
                    const std::filesystem::path& dir, const std::string& script,
                    dev::ClientState state = dev::ClientState::InGame, bool lean = false,
                    std::optional<std::string> owner = std::nullopt)
      : registry_(registry) {
    auto child = core::ChildProcess::start(
        {.argv = {"/bin/sh", "-c", script}, .env = core::environment_without({}), .own_group = true});
    EXPECT_TRUE(child) << child.error().message();
    if (child) pid_ = child->pid();
    dev::ClientInfo info;
    info.id = std::move(id);
    info.name = std::move(name);
    info.state = state;
    info.setup.lean = lean;
    info.dir = dir.string();
    info.pid = static_cast<std::uint32_t>(pid_);
    info.owner = std::move(owner);
    client_ = std::make_shared<dev::TestClient>(info);
    registry_.add(client_);
    watcher_ = std::thread([this, child = std::move(child)]() mutable {
      const int status = child ? child->wait().value_or(-1) : -1;
      status_ = status;
      const bool clean = (WIFEXITED(status) && WEXITSTATUS(status) == 0) || client_->stop_requested();
      dev::set_client_state(registry_, *client_, clean ? dev::ClientState::Stopped : dev::ClientState::Crashed);
      ended_ = true;  // after the end is published and announced
    });
  }
  ~TestClientProcess() {
    if (!ended_ && pid_ > 0) ::kill(-pid_, SIGKILL);  // the whole group: the shell and what it started
    watcher_.join();
  }
  TestClientProcess(const TestClientProcess&) = delete;
  TestClientProcess& operator=(const TestClientProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::shared_ptr<dev::TestClient>& client() const { return client_; }
  bool ended() const { return ended_; }
  // Waits (bounded) for the process to end and its end to be published; its
  // wait status, -1 when it didn't end in time.
  int wait_end(std::chrono::milliseconds limit = timeouts::process()) {
    (void)eventually([&] { return ended_.load(); }, limit);
    return status_;
  }

 private:
  dev::TestClientRegistry& registry_;
  pid_t pid_ = -1;
  std::shared_ptr<dev::TestClient> client_;
  std::atomic<bool> ended_{false};
  std::atomic<int> status_{-1};
  std::thread watcher_;
};

}  // namespace varu::testing
