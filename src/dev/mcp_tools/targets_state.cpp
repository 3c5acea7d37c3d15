#include "dev/mcp_tools/targets_state.h"

#include "core/async/runtime.h"
#include "core/http/factories.h"
#include "dev/clients/steward_sessions.h"

namespace varu::dev {

TargetsState::TargetsState(TargetsLimits limits)
    : limits_(limits), signature_(core::async::watch_channel<std::uint64_t>(0).first) {}

TargetsState::~TargetsState() {
  closing_.cancel();
  watchers_.with([](auto& table) {
    for (auto& [id, w] : table) w.token.cancel();
    table.clear();
  });
  std::unique_lock lock(tasks_lock_);
  tasks_done_.wait(lock, [&] { return tasks_ == 0; });
}

std::shared_ptr<StewardSessions> TargetsState::endpoint(const std::string& url, const std::string& token,
                                                        const std::string& kind) {
  // The token is part of the key so that a new token gets a new session.
  const std::string key = url + '\n' + token;
  return endpoints_.with([&](auto& pool) {
    auto& slot = pool[key];
    if (!slot) slot = std::make_shared<StewardSessions>(url, token, kind, core::shared_http_client());
    return slot;
  });
}

std::uint64_t TargetsState::signature() const {
  std::lock_guard lock(signature_lock_);
  return signature_value_;
}

bool TargetsState::publish_signature(std::uint64_t value) {
  std::lock_guard lock(signature_lock_);
  if (value == signature_value_) return false;
  signature_value_ = value;
  signature_.send(value);
  return true;
}

void TargetsState::spawn_task(std::function<void()> job, bool blocking) {
  {
    std::lock_guard lock(tasks_lock_);
    ++tasks_;
  }
  // The count falls whether the job ran or was dropped by a shutting-down
  // runtime: the guard goes with the task either way.
  struct Leave {
    TargetsState* state;
    Leave(TargetsState* s) : state(s) {}
    Leave(Leave&& o) noexcept : state(std::exchange(o.state, nullptr)) {}
    ~Leave() {
      if (!state) return;
      std::lock_guard lock(state->tasks_lock_);
      if (--state->tasks_ == 0) state->tasks_done_.notify_all();
    }
  };
  auto task = [job = std::move(job), leave = Leave(this)]() mutable { job(); };
  if (blocking) core::async::spawn_blocking(std::move(task)).detach();  // counted: the state's end waits for it
  else core::async::spawn(std::move(task)).detach();  // counted: the state's end waits for it
}

}  // namespace varu::dev
