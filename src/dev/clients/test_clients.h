// The registry of headless test clients: one shared entry per client, by
// id, behind a reader-writer lock (always taken before any client's own
// lock). Each client keeps its state behind its own reader-writer lock,
// whether it is lean, and when the bench last used its Steward MCP. The
// idle reaper, `dev_clients_list` and the clean-up read it; spawning fills
// it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/async/mutex.h"
#include "core/error.h"
#include "dev/clients/client_info.h"

namespace varu::dev {

// One registered client.
class TestClient {
 public:
  explicit TestClient(ClientInfo info) : info_(std::move(info)) {}
  const std::string& id() const { return info_.id; }
  bool lean() const { return info_.lean; }

  ClientState state() const;
  void set_state(ClientState state);
  ClientInfo info() const;

  // Unix milliseconds of the bench's latest call to the client's Steward MCP.
  std::uint64_t last_use_ms() const { return last_use_ms_.load(); }
  void touch(std::uint64_t now_ms) { last_use_ms_.store(now_ms); }

 private:
  mutable std::shared_mutex lock_;
  ClientInfo info_;
  std::atomic<std::uint64_t> last_use_ms_{0};
};

class TestClientRegistry {
 public:
  void add(std::shared_ptr<TestClient> client);
  std::shared_ptr<TestClient> find(std::string_view id) const;
  // Every client, in id order; the lock is released before the answer.
  std::vector<std::shared_ptr<TestClient>> clients() const;
  // The clients' records, in id order.
  std::vector<ClientInfo> list() const;

  // Held by a client start and by the clean-up, so that no client starts
  // while its folders are judged.
  core::async::Mutex<std::monostate>& spawn_lock() { return spawn_lock_; }

  // Calls `f` with the map under the read lock.
  template <class F>
  auto with_clients(F&& f) const {
    std::shared_lock lock(lock_);
    return f(clients_);
  }

 private:
  mutable std::shared_mutex lock_;
  std::map<std::string, std::shared_ptr<TestClient>, std::less<>> clients_;
  core::async::Mutex<std::monostate> spawn_lock_;
};

// The ids, in id order, of the lean clients that neither stopped nor
// crashed and whose last use lies more than `threshold_ms` before `now_ms`.
std::vector<std::string> idle_lean_client_ids(const TestClientRegistry& registry, std::uint64_t now_ms,
                                              std::uint64_t threshold_ms);

// Stops the named clients. Spawning isn't in this build, so no client is
// ever registered: a name finds none and fails with `dev_unknown_client`.
core::Status stop_test_clients(TestClientRegistry& registry, const std::vector<std::string>& ids);
// Stops every client; the ids stopped.
std::vector<std::string> stop_all_test_clients(TestClientRegistry& registry);

}  // namespace varu::dev
