/*
 * Turns the manager's server statuses into sorted entries, renders them as JSON and replaces the
 * file when the text differs. The loop in watch_server_list decides when a refresh is due;
 * refresh_server_list then takes the writer lock, computes and publishes. A compute merges each
 * status record with the action pending for that server, so a requested stop or start shows before
 * the server's own state moves. ServerListWriter carries the last text, the last entries and the
 * proxy-only flags from one refresh to the next. Closing runs the same path once more, so it
 * belongs after the last change the list should show.
 */
#include "dev/host/server_list.h"

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "core/command_error.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/random_token.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_status.h"
#include "dev/process/server_files.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// Log filters match on this path: a filter such as varu_dev::host=debug has to cover it for the
// debug line about a missing join to appear.
constexpr std::string_view kTarget = "varu_dev::host::server_list";

void log_with_server(core::log::Level level, std::string_view message, const std::string& server) {
  if (!core::log::enabled(level, kTarget)) return;
  core::log::write(level, kTarget, message, {{"server", server}});
}

// ordered_json keeps insertion order, so the order of these statements is the key order in the
// file. Moving one changes the text of an otherwise equal list.
nlohmann::ordered_json entry_json(const ServerListEntry& e) {
  nlohmann::ordered_json o;
  o["id"] = e.id;
  o["name"] = e.name;
  if (e.group) o["group"] = *e.group;
  o["description"] = e.description;
  o["state"] = listed_state_name(e.state);
  // Presence counts here, not the value: an empty running server gives "players": 0, while one
  // without a sample has no key. The port works the other way, with 0 standing for none.
  if (e.players) o["players"] = *e.players;
  if (e.max_players) o["max_players"] = *e.max_players;
  if (e.port != 0) o["port"] = e.port;
  if (e.join) {
    nlohmann::ordered_json j;
    j["address"] = e.join->address;
    if (e.join->then) j["then"] = *e.join->then;
    if (e.join->via) j["via"] = *e.join->via;
    o["join"] = std::move(j);
  }
  // Made as an array up front, since a default-constructed JSON value with nothing pushed would
  // render as null instead of [].
  auto actions = nlohmann::ordered_json::array();
  for (const auto a : e.actions) actions.push_back(server_action_name(a));
  o["actions"] = std::move(actions);
  return o;
}

// Two missing start times are equal too, so a server without one keeps its cached flag from
// refresh to refresh.
bool same_started_at(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

// The version is trimmed before it is judged: " 3.4.0 " gives "Velocity 3.4.0", while blanks, an
// empty text or "unknown" leave the kind alone.
std::string description_of(const ServerInfo& record) {
  std::string label(server_kind_display(record.kind));
  const std::string_view version = core::trim_unicode(record.version);
  if (version.empty() || version == "unknown") return label;
  return fmt::format("{} {}", label, version);
}

}  // namespace

// The switch has no default, so a compiler can warn when a new state lacks a name; the last return
// serves values outside the enum.
std::string_view listed_state_name(ListedState state) {
  switch (state) {
    case ListedState::Running: return "running";
    case ListedState::Starting: return "starting";
    case ListedState::Stopping: return "stopping";
    case ListedState::Stopped: return "stopped";
    case ListedState::Crashed: return "crashed";
  }
  return "stopped";
}

std::string_view server_action_name(ServerAction action) {
  switch (action) {
    case ServerAction::Start: return "start";
    case ServerAction::Stop: return "stop";
    case ServerAction::Restart: return "restart";
    case ServerAction::Rebuild: return "rebuild";
  }
  return "start";
}

std::string_view server_action_label(ServerAction action) {
  switch (action) {
    case ServerAction::Start: return "Start";
    case ServerAction::Stop: return "Stop";
    case ServerAction::Restart: return "Restart";
    case ServerAction::Rebuild: return "Rebuild";
  }
  return "Start";
}

// Comparing against server_action_name keeps the wire names in one place. A new action must also
// join this list, or its name would be written to the file but not parsed when a game sends it
// back.
std::optional<ServerAction> parse_server_action(std::string_view text) {
  for (const auto a : {ServerAction::Start, ServerAction::Stop, ServerAction::Restart, ServerAction::Rebuild}) {
    if (text == server_action_name(a)) return a;
  }
  return std::nullopt;
}

std::string render_server_list(const ServerListRecord& record) {
  nlohmann::ordered_json o;
  o["version"] = record.version;
  o["source"] = record.source;
  o["pid"] = record.pid;
  o["updated_at"] = record.updated_at;
  o["control"] = nlohmann::ordered_json{{"url", record.control.url}, {"token", record.control.token}};
  auto servers = nlohmann::ordered_json::array();
  for (const auto& e : record.servers) servers.push_back(entry_json(e));
  o["servers"] = std::move(servers);
  // With the replace handler, invalid UTF-8 in a name or group becomes the replacement character;
  // the default handler would throw out of the refresh.
  return o.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<ServerAction> ServerListState::pending_action(const std::string& id) {
  return pending.with([&](const auto& actions) -> std::optional<ServerAction> {
    const auto it = actions.find(id);
    if (it == actions.end()) return std::nullopt;
    return it->second;
  });
}

std::map<std::string, ServerAction> ServerListState::pending_copy() { return pending.get(); }

std::shared_ptr<ServerListState> create_server_list_state(const fs::path& dev_home, std::string_view host_url) {
  auto state = std::make_shared<ServerListState>();
  state->file = dev_home / "server-list.json";
  state->pid = static_cast<std::uint32_t>(::getpid());
  state->control.url = fmt::format("{}/api/server-list/action", host_url);
  state->control.token = core::random_hex_token(32);
  return state;
}

ListedState listed_state(const ServerInfo& record, std::optional<ServerAction> pending) {
  // Restart and Rebuild satisfy both flags, as they stop a server and then start it. The record's
  // state picks the half that shows: a restart reads as stopping while the server runs and as
  // starting once it is down.
  const bool stopping_asked = pending && *pending != ServerAction::Start;
  const bool start_asked = pending && *pending != ServerAction::Stop;
  switch (record.state) {
    case ServerState::Running: return stopping_asked ? ListedState::Stopping : ListedState::Running;
    case ServerState::Starting:
      // A pending Restart doesn't count as stopping here, because a starting server may already be
      // in the second half of that restart.
      return pending == ServerAction::Stop ? ListedState::Stopping : ListedState::Starting;
    case ServerState::Stopping: return ListedState::Stopping;
    case ServerState::Crashed:
      // The || binds tighter than the ?:, so either a setup step or a requested start turns a
      // crashed server into a starting one.
      return record.preparing || start_asked ? ListedState::Starting : ListedState::Crashed;
    case ServerState::Stopped:
    case ServerState::Unreachable:
      return record.preparing || start_asked ? ListedState::Starting : ListedState::Stopped;
  }
  return ListedState::Stopped;
}

std::vector<ServerAction> server_list_actions(ListedState state, bool controllable, bool rebuild) {
  if (!controllable) return {};
  std::vector<ServerAction> out;
  switch (state) {
    case ListedState::Starting:
    case ListedState::Stopping: return {};
    case ListedState::Stopped:
    case ListedState::Crashed: out = {ServerAction::Start}; break;
    case ListedState::Running: out = {ServerAction::Restart, ServerAction::Stop}; break;
  }
  if (rebuild) out.push_back(ServerAction::Rebuild);
  return out;
}

std::optional<ServerListJoin> join_target(DevManager& manager, const ServerEntry& entry, const ServerInfo& record,
                                          bool proxy_only) {
  // Tested first, so an external server that also belongs to a network is still joined directly.
  if (record.location == "external") return ServerListJoin{.address = record.address};
  if (proxy_only) {
    // A proxy-only server without a workspace link falls through to the network and port rules
    // below.
    if (const auto link = entry.link()) {
      auto join = resolve_join_target(manager, *link, record.id, record.name);
      if (join) return std::move(*join);
      log_with_server(core::log::Level::Debug,
                      fmt::format("server list: no join: {}", core::error_user_message(join.error())), record.id);
      return std::nullopt;
    }
  }
  if (record.network && record.network->role == NetworkRole::Backend) {
    for (const auto& other : server_handles(manager)) {
      const ServerConfig c = other->config();
      if (!c.network || c.network->id != record.network->id || c.network->role != NetworkRole::Proxy) continue;
      const auto* ext = std::get_if<ExternalLocation>(&c.location);
      return ServerListJoin{.address = ext ? ext->address : fmt::format("127.0.0.1:{}", c.ports.game),
                            .then = "server " + record.network->name,
                            .via = other->id};
    }
    return std::nullopt;
  }
  if (record.ports.game != 0) return ServerListJoin{.address = record.address};
  return std::nullopt;
}

bool has_rebuild_action(const DevManager& manager, const ServerEntry& entry) {
  const auto link = entry.link();
  if (!link) return false;
  for (const auto& ws : manager.workspaces()) {
    const auto* w = std::get_if<std::shared_ptr<const LoadedWorkspace>>(&ws.manifest);
    // A workspace whose manifest variant holds no loaded workspace is passed over. The first one
    // with the linked id decides, even when its answer is no.
    if (!w || (*w)->id != link->workspace_id) continue;
    return (*w)->manifest.rebuild.has_value() || (*w)->manifest.actions.contains("rebuild");
  }
  return false;
}

ServerListEntry server_list_entry(const ServerInfo& record, std::optional<ServerAction> pending,
                                  std::optional<ServerListJoin> join, bool rebuild) {
  ServerListEntry e;
  e.id = record.id;
  e.name = record.name;
  e.group = record.group;
  e.port = record.ports.game;
  e.join = std::move(join);
  e.state = listed_state(record, pending);
  // Tests the listed state, not the record's: with a restart pending the entry is already
  // stopping, and the old counts are dropped.
  if (e.state == ListedState::Running && record.stats) {
    e.players = record.stats->players;
    e.max_players = record.stats->max_players;
  }
  e.description = description_of(record);
  e.actions = server_list_actions(e.state, record.location != "external", rebuild);
  return e;
}

std::vector<ServerListEntry> compute_server_list(DevManager& manager, ServerListState& state,
                                                 ServerListWriter& writer) {
  const auto records = server_statuses(manager);
  // One copy serves the whole pass, so the pending mutex isn't held during the proxy and join
  // lookups.
  const auto pending = state.pending_copy();
  std::vector<ServerListEntry> out;
  std::set<std::string> seen;
  for (const auto& record : records) {
    seen.insert(record.id);
    auto entry = find_dev_server(manager, record.id);
    if (!entry) continue;  // gone since the status pass
    bool proxy_only = false;
    const auto cached = writer.proxy_only.find(record.id);
    // The flag is looked up again only when the start time differs from the cached one, which
    // spares repeated lookups on each refresh of the same run.
    if (cached != writer.proxy_only.end() && same_started_at(cached->second.first, record.started_at)) {
      proxy_only = cached->second.second;
    } else {
      proxy_only = behind_velocity_proxy(manager, **entry).value_or(false);
      writer.proxy_only[record.id] = {record.started_at, proxy_only};
    }
    auto join = join_target(manager, **entry, record, proxy_only);
    const auto p = pending.find(record.id);
    const std::optional<ServerAction> action = p == pending.end() ? std::nullopt : std::optional(p->second);
    out.push_back(server_list_entry(record, action, std::move(join), has_rebuild_action(manager, **entry)));
  }
  // Drops the flags of servers that have left the status list, so the map doesn't grow and a later
  // server with the same id starts afresh.
  std::erase_if(writer.proxy_only, [&](const auto& kv) { return !seen.contains(kv.first); });
  // Group "zeta" comes before every ungrouped server, whatever the ids. The fixed order matters
  // beyond looks: a reshuffled list would be a changed text and cause a write.
  std::stable_sort(out.begin(), out.end(), [](const ServerListEntry& a, const ServerListEntry& b) {
    if (a.group.has_value() != b.group.has_value()) return a.group.has_value();
    if (a.group && *a.group != *b.group) return *a.group < *b.group;
    return a.id < b.id;
  });
  return out;
}

void publish_server_list(ServerListState& state, ServerListWriter& writer, std::vector<ServerListEntry> entries) {
  // Rendered with the previous time first. With a new time the text would differ on every refresh
  // and the comparison below would be useless.
  ServerListRecord record{.pid = state.pid, .updated_at = writer.updated_at, .control = state.control,
                          .servers = entries};
  std::string text = render_server_list(record);
  if (text != writer.last_text) {
    record.updated_at = core::now_rfc3339();
    text = render_server_list(record);
    auto written = core::write_private_file(state.file, text);
    if (written) {
      // Both fields move only after a successful write. After a failure the old text stays, so the
      // next refresh finds a difference and tries again.
      writer.last_text = std::move(text);
      writer.updated_at = std::move(record.updated_at);
    } else {
      core::log::warn(kTarget, "server list not written: {} {}", core::error_user_message(written.error()),
                      core::error_detail(written.error()).value_or(""));
    }
  }
  // Kept even when the write failed, since players_changed compares new samples with these
  // entries.
  writer.entries = std::move(entries);
}

void refresh_server_list(DevManager& manager, ServerListState& state) {
  auto writer = state.writer.lock(core::async::Until::forever());
  if (!writer || (*writer)->closed) return;
  auto entries = compute_server_list(manager, state, **writer);
  publish_server_list(state, **writer, std::move(entries));
}

void close_server_list(DevManager& manager, ServerListState& state) {
  auto writer = state.writer.lock(core::async::Until::forever());
  if (!writer || (*writer)->closed) return;
  auto entries = compute_server_list(manager, state, **writer);
  publish_server_list(state, **writer, std::move(entries));
  (*writer)->closed = true;
}

TakeWaitingEvents waiting_events_of(HostEventReceiver receiver) {
  // std::function needs a copyable callable, so the receiver sits behind a shared pointer; copies
  // draw from the same queue, and an event taken by one is gone for the others.
  auto shared = std::make_shared<HostEventReceiver>(std::move(receiver));
  return [shared] {
    WaitingEvents out;
    // A deadline already passed: what is there is taken, nothing awaited.
    while (auto item = shared->recv(core::async::Until(core::async::Clock::now()))) {
      if (std::holds_alternative<core::async::BroadcastLagged>(*item)) {
        out.missed = true;
      } else if (const auto& event = std::get<SharedHostEvent>(*item)) {
        out.names.push_back(event->name);
      }
    }
    return out;
  };
}

bool events_ask_refresh(const WaitingEvents& events) {
  if (events.missed) return true;
  return std::any_of(events.names.begin(), events.names.end(), [](const std::string& n) {
    return n == "dev_workspaces_changed" || n == "dev_servers_changed" || n == "dev_server_state";
  });
}

namespace {

// A running entry whose newest sample shows other player counts.
bool players_changed(DevManager& manager, ServerListState& state) {
  auto writer = state.writer.lock(core::async::Until::forever());
  if (!writer || (*writer)->closed) return false;
  for (const auto& e : (*writer)->entries) {
    if (e.state != ListedState::Running) continue;
    auto entry = find_dev_server(manager, e.id);
    if (!entry) continue;
    const auto sample = (*entry)->newest_stats();
    // An entry without counts differs from any sample, so the first statistics of a running server
    // bring a refresh by themselves.
    if (sample && (sample->players != e.players || sample->max_players != e.max_players)) return true;
  }
  return false;
}

}  // namespace

void watch_server_list(DevManager& manager, ServerListState& state, const core::async::CancelToken& shutdown,
                       TakeWaitingEvents take_events, WatchTiming timing) {
  using core::async::Clock;
  Clock::time_point next_tick = Clock::now();  // the first tick comes at once
  std::uint64_t ticks = 0;
  // At least 1, because a refresh_every of 0 would make the modulo below divide by zero.
  const std::uint32_t every = std::max<std::uint32_t>(timing.refresh_every, 1);
  for (;;) {
    bool refresh = false;
    switch (state.changed.wait(core::async::Until(shutdown, next_tick))) {
      case core::async::ChangeNotice::Woken::Cancelled: return;
      case core::async::ChangeNotice::Woken::Notified: refresh = true; break;
      case core::async::ChangeNotice::Woken::TimedOut: {
        // With the default of 5 this holds for ticks 0, 5, 10 and so on. Notices don't advance the
        // count.
        refresh = ticks % every == 0;
        ++ticks;
        // Missed ticks are skipped, not caught up.
        const auto now = Clock::now();
        next_tick += timing.tick;
        // With a tick of 1 s and a wake-up 2.5 s late, the sum is still in the past; the next tick
        // is then set 1 s from now.
        if (next_tick <= now) next_tick = now + timing.tick;
        break;
      }
    }
    if (shutdown.is_cancelled()) return;
    // Events don't end the wait above, so one may sit in the queue for up to a tick. They are
    // drained even when a refresh is already due, so that refresh covers them too.
    if (take_events && events_ask_refresh(take_events())) refresh = true;
    // players_changed gives the writer lock back before refresh_server_list takes it.
    if (refresh || players_changed(manager, state)) refresh_server_list(manager, state);
  }
}

}  // namespace varu::dev
