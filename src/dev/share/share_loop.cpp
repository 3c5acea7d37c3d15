/*
 * Turns the states a relay client reports into the status, state file and events of one share.
 * run_share_loop waits on the state channel, the stop token and a beat, then hands a new state to
 * apply_relay_state or a due beat to refresh_share_counts. Both change the entry's status and
 * publish an event only when something differs. A failed or off state also gives up the relay
 * handle and ends the loop, while a cancelled stop token ends it with status and file left as they
 * are.
 */
#include "dev/share/share_loop.h"

#include <fmt/format.h>

#include <array>
#include <tuple>
#include <utility>

#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "dev/share/share_state_file.h"
#include "dev/share/share_status.h"

namespace varu::dev {

namespace {

using Kind = relay::RelayState::Kind;

void publish(const DevManager& manager, ShareStatus status) { manager.publish(ShareEvent{std::move(status)}); }

// The tuple holds references into the link, so it must not outlive it.
auto link_fields(const ShareLink& l) { return std::tie(l.label, l.prefix, l.address); }

}  // namespace

// A field left out of these comparisons can change without an event being published, so a new
// status field belongs here too.
bool same_share_status(const ShareStatus& a, const ShareStatus& b) {
  if (a.links.size() != b.links.size()) return false;
  for (std::size_t i = 0; i < a.links.size(); ++i)
    if (link_fields(a.links[i]) != link_fields(b.links[i])) return false;
  return std::tie(a.workspace, a.state, a.error, a.relay, a.code, a.address, a.players, a.guests, a.started_at,
                  a.state_file) == std::tie(b.workspace, b.state, b.error, b.relay, b.code, b.address, b.players,
                                            b.guests, b.started_at, b.state_file);
}

// The spec decides which ports are listed and the relay's answer only adds public numbers by name:
// voice on local port 24454 gets 31000 if the answer maps voice to it, and no public port if the
// answer lacks the name.
ShareStateFile build_share_state_file(const ShareSpec& spec, const relay::RelayShareInfo& info,
                                      const std::string& started_at) {
  ShareStateFile f{.code = info.code,
                   .host = info.host,
                   .domain = info.domain,
                   .minecraft_port = info.minecraft_port,
                   .http_base = info.http_base,
                   .udp = {},
                   .http = {},
                   .started_at = started_at};
  for (const auto& [name, port] : spec.udp) {
    ShareUdpPort p{.local = port, .public_port = std::nullopt};
    if (const auto it = info.udp.find(name); it != info.udp.end()) p.public_port = it->second;
    f.udp.emplace(name, p);
  }
  for (const auto& [name, port] : spec.http) f.http.emplace(name, ShareHttpPort{.local = port});
  return f;
}

// The state file is written or removed before the status is replaced and published, so whoever
// reacts to a ready or off event finds the file already in step.
bool apply_relay_state(Shares& shares, const DevManager& manager, ShareEntry& entry, const relay::RelayState& reported) {
  ShareStatus next = entry.status.get();
  bool ended = false;
  switch (reported.kind) {
    case Kind::Connecting:
      next.state = ShareState::Connecting;
      next.error.reset();
      break;
    case Kind::Ready:
      next.state = ShareState::Ready;
      next.error.reset();
      if (reported.info) {
        apply_share_addresses(next, *reported.info);
        // This runs for an equal repeated answer too; leaving an unchanged file alone is up to the
        // callee.
        write_share_state_file(entry, build_share_state_file(entry.spec, *reported.info, entry.started_at));
      }
      break;
    case Kind::Reconnecting:
      next.state = ShareState::Reconnecting;
      next.error = reported.error;
      // Only the status follows here; the state file keeps the last ready answer until the next
      // one.
      if (reported.info) apply_share_addresses(next, *reported.info);
      break;
    case Kind::Failed:
      log_share(core::log::Level::Warn, fmt::format("share failed: {}", reported.error), entry.workspace);
      next.state = ShareState::Failed;
      next.error = reported.error;
      next.players = next.guests = 0;
      ended = true;
      break;
    case Kind::Off:
      next.state = ShareState::Off;
      next.players = next.guests = 0;
      ended = true;
      break;
  }
  if (ended) {
    write_share_state_file(entry, std::nullopt);
    // Taking the handle out of its slot means a second report of the end finds nothing to stop.
    // The stop runs as a task of its own, so the loop doesn't wait for it.
    if (auto handle = entry.relay.exchange(std::nullopt))
      // Holds only the relay's handle, whose stop ends the relay's own task.
      core::async::spawn_blocking([h = std::move(*handle)]() mutable { std::move(h).stop(); }).detach();
    // A failed share stays listed with its error. The entry is still used below, so the caller
    // must hold a handle of its own.
    if (next.state == ShareState::Off) remove_share_entry(shares, entry);
  }
  if (!same_share_status(next, entry.status.get())) {
    entry.status.replace(next);
    publish(manager, std::move(next));
  }
  return ended;
}

void refresh_share_counts(const DevManager& manager, ShareEntry& entry) {
  std::optional<std::vector<relay::GuestEntry>> guests = entry.relay.with(
      [](const auto& slot) -> std::optional<std::vector<relay::GuestEntry>> {
        if (!slot) return std::nullopt;
        return slot->guests();
      });
  if (!guests) return;
  const std::uint64_t all = guests->size();
  std::uint64_t players = 0;
  // Each comparison adds 0 or 1: of three guests, two of them Minecraft, players becomes 2 and
  // guests 3.
  for (const auto& g : *guests) players += g.kind == relay::TargetKind::Minecraft;
  std::optional<ShareStatus> changed;
  entry.status.modify([&](ShareStatus& s) {
    if (s.players == players && s.guests == all) return;
    s.players = players;
    s.guests = all;
    changed = s;
  });
  if (changed) publish(manager, std::move(*changed));
}

void run_share_loop(std::shared_ptr<Shares> shares, std::shared_ptr<DevManager> manager, ShareEntryHandle entry,
                    relay::StateReceiver watcher) {
  // The channel may already hold a state when the loop starts, and the wait below reports only
  // newer ones.
  if (apply_relay_state(*shares, *manager, *entry, watcher.borrow())) return;
  core::async::Interval beat(core::async::Clock::now(), shares->limits.count_period);
  // The three events the loop waits for; when several are ready at once,
  // the turn rotates, so that none has a fixed priority.
  enum Event { Stop, State, Tick };
  // Remembers a newer state whose turn hasn't come, since the channel won't report it again.
  bool state_pending = false;
  bool publisher_gone = false;
  std::size_t turn = 0;
  for (;;) {
    if (!state_pending && !publisher_gone) {
      // One wait covers all three: a newer state ends it, the stop token
      // cancels it, the next beat's deadline times it out.
      const auto woke = watcher.changed(core::async::Until(entry->stop, beat.next()));
      if (woke)
        state_pending = true;
      else if (woke.error() == core::async::WaitError::Closed)
        publisher_gone = true;
    }
    const std::array<bool, 3> ready{entry->stop.is_cancelled(), state_pending || publisher_gone,
                                    core::async::Clock::now() >= beat.next()};
    std::optional<Event> pick;
    for (std::size_t i = 0; i < ready.size() && !pick; ++i) {
      // With turn 1 and both Stop and Tick ready, Tick is picked; the next search starts at Tick
      // and, if it is no longer due, reaches Stop. An event that stays ready is served within
      // three picks.
      const std::size_t e = (turn + i) % ready.size();
      if (ready[e]) pick = static_cast<Event>(e);
    }
    if (!pick) continue;
    ++turn;
    switch (*pick) {
      case Stop:
        return;
      case State: {
        // The newest state is read, so older unread ones are skipped. A closed channel counts as a
        // failure, which makes the call below end the share.
        const relay::RelayState reported =
            state_pending ? watcher.borrow() : relay::RelayState::failed("the relay client stopped");
        state_pending = false;
        if (apply_relay_state(*shares, *manager, *entry, reported)) return;
        break;
      }
      case Tick:
        (void)beat.tick();
        refresh_share_counts(*manager, *entry);
        break;
    }
  }
}

}  // namespace varu::dev
