/*
 * Keeps open sessions and totals in memory behind one lock, and lets a game's tracker close what
 * its run left open through the store it was started with.
 */
#include "game/server_time/session_store.h"

#include <algorithm>

namespace varu::game {

void ServerTimeStore::close_unseen_session(std::string_view instance_id, std::uint64_t started_ms,
                                           std::uint64_t end_ms) {
  // The loop runs over a copy, so `end` can take the lock and erase entries meanwhile. An end
  // before the start is raised to it, giving a length of zero, which is dropped.
  for (const auto& s : open_sessions())
    if (s.instance_id == instance_id && s.start_ms >= started_ms) end(s, std::max(end_ms, s.start_ms));
}

void MemoryServerTimeStore::open(OpenServerSession session) {
  std::lock_guard lock(mutex_);
  open_.push_back(std::move(session));
}

std::vector<OpenServerSession> MemoryServerTimeStore::open_sessions() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool MemoryServerTimeStore::end(const OpenServerSession& session, std::uint64_t end_ms) {
  std::lock_guard lock(mutex_);
  auto it = std::find(open_.begin(), open_.end(), session);
  if (it == open_.end()) return false;
  // Removed before the length is checked, so a short session is gone too. False therefore means
  // either not open or too short.
  open_.erase(it);
  if (end_ms < session.start_ms || end_ms - session.start_ms < kShortestServerSessionMs) return false;
  auto& t = totals_[session.server];
  // Whole seconds per session: 5'999 ms adds 5.
  t.seconds += (end_ms - session.start_ms) / 1000;
  t.sessions += 1;
  return true;
}

ServerTotals MemoryServerTimeStore::totals(std::string_view server) const {
  std::lock_guard lock(mutex_);
  auto it = totals_.find(server);
  return it == totals_.end() ? ServerTotals{} : it->second;
}

ServerTimeTracker ServerTimeTracker::start(std::shared_ptr<ServerTimeStore> store, std::string instance_id,
                                           std::uint64_t started_ms) {
  ServerTimeTracker t;
  t.store_ = std::move(store);
  t.instance_id_ = std::move(instance_id);
  t.started_ms_ = started_ms;
  return t;
}

void ServerTimeTracker::close(std::uint64_t end_ms) const {
  if (store_) store_->close_unseen_session(instance_id_, started_ms_, end_ms);
}

}  // namespace varu::game
