/*
 * Starts the relay connection on a blocking task and ties its life to a handle. The handle and the
 * task share the state cell and the guest table, and a watch channel carries the stop signal from
 * one to the other. `stop` signals and waits; destruction and move assignment only signal, through
 * `release`.
 */
#include "relay/client.h"

#include <utility>

#include "core/async/runtime.h"
#include "core/ignore.h"
#include "relay/connection_task.h"
#include "relay/fingerprint.h"

namespace varu::relay {

RelayHandle relay_start(RelayConfig config) {
  RelayHandle h;
  auto [state_tx, state_rx] = core::async::watch_channel(RelayState{});
  h.state_ = std::make_shared<StateSender>(std::move(state_tx));
  h.guests_ = std::make_shared<GuestTable>();
  auto [stop_tx, stop_rx] = core::async::watch_channel(false);
  h.stop_.emplace(std::move(stop_tx));
  // The state cell and stop signal exist before the check, so a failed handle answers `state`,
  // `guests` and `stop` like a running one.
  if (auto failure = check_relay_config(config)) {
    h.state_->send(RelayState::failed(std::move(*failure)));
    return h;
  }
  std::optional<Fingerprint> fingerprint;
  // The check above has already refused a fingerprint that doesn't parse, so a given one yields a
  // value here.
  if (config.fingerprint) fingerprint = parse_fingerprint(*config.fingerprint);
  h.task_ = core::async::spawn_blocking(
      [config = std::move(config), fingerprint, state = h.state_, guests = h.guests_, stop = std::move(stop_rx)]() mutable {
        relay_connection_task(config, fingerprint, std::move(state), std::move(guests), std::move(stop));
      });
  return h;
}

// Moving an optional leaves the source engaged, so `stop_` is exchanged for an empty one;
// otherwise the source's destructor would still send through a moved-from sender.
RelayHandle::RelayHandle(RelayHandle&& other) noexcept
    : state_(std::move(other.state_)),
      guests_(std::move(other.guests_)),
      stop_(std::exchange(other.stop_, std::nullopt)),
      task_(std::move(other.task_)) {}

RelayHandle& RelayHandle::operator=(RelayHandle&& other) noexcept {
  if (this != &other) {
    // The client held until now gets its stop signal before its members are replaced.
    release();
    state_ = std::move(other.state_);
    guests_ = std::move(other.guests_);
    stop_ = std::exchange(other.stop_, std::nullopt);
    task_ = std::move(other.task_);
  }
  return *this;
}

// Let go without stop: the task sees the signal and ends by itself.
void RelayHandle::release() {
  if (stop_) stop_->send(true);
  stop_.reset();
}

RelayHandle::~RelayHandle() { release(); }

StateReceiver RelayHandle::state() const { return state_->subscribe(); }

std::vector<GuestEntry> RelayHandle::guests() const { return guests_->entries(); }

void RelayHandle::stop() && {
  if (stop_) stop_->send(true);
  // A handle whose check failed has no task to wait for.
  if (task_.valid())
    core::ignore(task_.join(core::async::Until::forever()), "the task's outcome, even a crash, changes nothing here");
  // Cleared and set to off only after the join, when the task can no longer change the table or
  // publish over the final state.
  guests_->clear();
  state_->send(RelayState::off());
  stop_.reset();
}

}  // namespace varu::relay
