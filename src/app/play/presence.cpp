#include "app/play/presence.h"

namespace varu::app {

void PresenceChannel::replace_locked(PresenceActivity activity) {
  if (value_.activity == activity) return;
  value_.activity = std::move(activity);
  ++version_;
}

void PresenceChannel::publish(PresenceActivity activity) {
  std::lock_guard lock(mutex_);
  replace_locked(std::move(activity));
}

void PresenceChannel::publish_idle() {
  std::lock_guard lock(mutex_);
  replace_locked(PresenceIdle{value_.page});
}

void PresenceChannel::set_page(std::uint8_t page) {
  std::lock_guard lock(mutex_);
  value_.page = page;
  if (std::holds_alternative<PresenceIdle>(value_.activity)) replace_locked(PresenceIdle{page});
}

PresenceValue PresenceChannel::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

std::uint64_t PresenceChannel::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

void presence_set_playing(PresenceChannel* channel, PresenceGame game) {
  if (channel) channel->publish(std::move(game));
}

void play_busy(PresenceChannel* channel) {
  if (channel) channel->publish_idle();
}

}  // namespace varu::app
