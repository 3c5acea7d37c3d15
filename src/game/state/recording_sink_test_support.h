// Test helper: a game event sink that keeps what tests look at (instance
// states, game log lines, game exits, instance lists sent) and lets a test
// wait for an event instead of sleeping. The wait is bounded; the bound only
// decides how long a broken run takes to fail.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/state/game_event.h"
#include "tests/support/timeouts.h"

namespace varu::game::testing {

// What the sink has received so far, in order.
struct Recorded {
  std::vector<InstanceStateEvent> states;
  std::vector<std::string> log_lines;
  std::vector<GameExit> exits;
  int lists = 0;  // instance lists sent
  std::shared_ptr<const nlohmann::ordered_json> last_list;
  std::vector<std::shared_ptr<const nlohmann::ordered_json>> server_time;  // each announcement's entries
};

class RecordingSink : public GameEventSink {
 public:
  void emit(const GameEvent& e) override {
    std::lock_guard lock(mutex_);
    if (const auto* s = std::get_if<InstanceStateEvent>(&e)) seen_.states.push_back(*s);
    if (const auto* l = std::get_if<InstancesChangedEvent>(&e)) {
      ++seen_.lists;
      seen_.last_list = l->list;
    }
    if (const auto* l = std::get_if<GameLogEvent>(&e))
      for (const auto& line : l->lines) seen_.log_lines.emplace_back(line.text);
    if (const auto* x = std::get_if<GameExitEvent>(&e)) seen_.exits.push_back(x->exit);
    if (const auto* t = std::get_if<ServerTimeChangedEvent>(&e)) seen_.server_time.push_back(t->value);
    cv_.notify_all();
  }

  Recorded taken() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<InstanceStateEvent> states() const { return taken().states; }
  std::vector<std::string> lines() const { return taken().log_lines; }
  std::vector<GameExit> exits() const { return taken().exits; }
  // Forgets what was received.
  void clear() {
    std::lock_guard lock(mutex_);
    seen_ = {};
  }

  // Waits until `done` holds of what was received; false when it didn't
  // within `limit`.
  bool wait(const std::function<bool(const Recorded&)>& done,
            std::chrono::milliseconds limit = varu::testing::timeouts::process()) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return done(seen_); });
  }
  // Waits until at least `n` game exits were received.
  bool wait_exits(std::size_t n, std::chrono::milliseconds limit = varu::testing::timeouts::process()) const {
    return wait([n](const Recorded& r) { return r.exits.size() >= n; }, limit);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  Recorded seen_;
};

}  // namespace varu::game::testing
