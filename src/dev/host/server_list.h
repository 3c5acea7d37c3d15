// The published server list: `server-list.json` in the dev home, which the
// dev host keeps current while it runs. It lists every registered dev server
// with what a game needs to join it and the actions it offers now, and names
// the route (with a token of its own) where a game asks for one of them.
//
// The file is written only when its text changes (atomically, owner-only)
// and never removed; the host's final write closes the list, after which
// nothing is computed or written any more. The state behind it is shared by
// the watcher task, the host's shut-down, the action route and its task:
// the writer lock (held across a whole compute and publish) may be held
// while the pending-actions mutex is taken, never the other way round.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "core/async/cancel_token.h"
#include "core/async/change_notice.h"
#include "core/async/mutex.h"
#include "core/async/wait.h"
#include "core/error.h"
#include "dev/host/dev_events.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"
#include "dev/manager/server_info.h"
#include "dev/spawn/proxy_route.h"

namespace varu::dev {

// A server's state as the list shows it.
enum class ListedState : std::uint8_t { Running, Starting, Stopping, Stopped, Crashed };
// "running", "starting", "stopping", "stopped", "crashed".
std::string_view listed_state_name(ListedState state);

enum class ServerAction : std::uint8_t { Start, Stop, Restart, Rebuild };
// "start", "stop", "restart", "rebuild".
std::string_view server_action_name(ServerAction action);
// "Start", "Stop", "Restart", "Rebuild" (for log lines).
std::string_view server_action_label(ServerAction action);
// The action of an exact, case-sensitive wire name.
std::optional<ServerAction> parse_server_action(std::string_view text);

// How a game reaches a server: connect to `address`; once connected run
// `then` as a chat command (a proxy's move to a backend); `via` is the id
// of the proxy the address belongs to.
using ServerListJoin = JoinRoute;

struct ServerListEntry {
  std::string id;
  std::string name;
  std::vector<ServerAction> actions;
  std::optional<std::string> group;
  std::string description;
  std::optional<ServerListJoin> join;
  std::optional<std::uint32_t> players;
  std::optional<std::uint32_t> max_players;
  std::uint16_t port = 0;  // 0: none
  ListedState state = ListedState::Stopped;
  bool operator==(const ServerListEntry&) const = default;
};

struct ServerListControl {
  std::string url;
  std::string token;
};

struct ServerListRecord {
  std::uint32_t version = 1;
  std::string source = "Varu Launcher";
  std::uint32_t pid = 0;
  std::string updated_at;
  ServerListControl control;
  std::vector<ServerListEntry> servers;
};

// Pretty JSON (two spaces, one key per line), keys in the file's order,
// absent values left out, no line feed at the end.
std::string render_server_list(const ServerListRecord& record);

// What the list's writer keeps between refreshes.
struct ServerListWriter {
  std::string last_text;   // the text last written
  std::string updated_at;  // the `updated_at` that went with it
  std::vector<ServerListEntry> entries;  // computed last, written or not
  // By server id: the `startedAt` of the run the proxy-only flag was read
  // for, and the flag.
  std::map<std::string, std::pair<std::optional<std::string>, bool>> proxy_only;
  bool closed = false;
};

struct ServerListState {
  std::filesystem::path file;
  std::uint32_t pid = 0;
  ServerListControl control;
  // The actions asked for that haven't finished, by server id.
  base::Guarded<std::map<std::string, ServerAction>> pending;
  core::async::ChangeNotice changed;
  core::async::Mutex<ServerListWriter> writer;

  std::optional<ServerAction> pending_action(const std::string& id);
  std::map<std::string, ServerAction> pending_copy();
};

// The file in the dev home, this process's id, the control route under
// `host_url` ("{host_url}/api/server-list/action") with a fresh token.
std::shared_ptr<ServerListState> create_server_list_state(const std::filesystem::path& dev_home,
                                                          std::string_view host_url);

// The listed state of a status record with the server's pending action.
ListedState listed_state(const ServerInfo& record, std::optional<ServerAction> pending);

// The actions the list offers in a state: none for a server that runs
// elsewhere (not controllable) or one that is starting or stopping.
std::vector<ServerAction> server_list_actions(ListedState state, bool controllable, bool rebuild);

// How a game joins the server, or none: an external server at its address;
// a proxy-only workspace server through its workspace (none, logged at
// debug level, when that fails); a network backend through the first
// registered proxy of its network; else its own address when it has a game
// port.
std::optional<ServerListJoin> join_target(DevManager& manager, const ServerEntry& entry, const ServerInfo& record,
                                          bool proxy_only);

// The server's workspace declares a rebuild step or action.
bool has_rebuild_action(const DevManager& manager, const ServerEntry& entry);

// One entry of the list.
ServerListEntry server_list_entry(const ServerInfo& record, std::optional<ServerAction> pending,
                                  std::optional<ServerListJoin> join, bool rebuild);

// Every registered server's entry, grouped ones first (by group), then by
// id. The caller holds the writer lock.
std::vector<ServerListEntry> compute_server_list(DevManager& manager, ServerListState& state,
                                                 ServerListWriter& writer);

// Writes the file when its text changed; failures are logged, never
// returned. The caller holds the writer lock.
void publish_server_list(ServerListState& state, ServerListWriter& writer, std::vector<ServerListEntry> entries);

// One refresh under the writer lock; nothing once the list is closed.
void refresh_server_list(DevManager& manager, ServerListState& state);

// The host's final write: a last refresh, then the list is closed.
void close_server_list(DevManager& manager, ServerListState& state);

// What waits in the watcher's subscription to the host's events, taken
// without waiting: the events' names, and whether some were missed.
struct WaitingEvents {
  std::vector<std::string> names;
  bool missed = false;
};
using TakeWaitingEvents = std::function<WaitingEvents()>;

// What waits in a subscription to the host's event channel, taken without
// waiting (the receiver is shared by the copies of the function).
TakeWaitingEvents waiting_events_of(HostEventReceiver receiver);

// A refresh is due for `dev_workspaces_changed`, `dev_servers_changed`,
// `dev_server_state` or missed events.
bool events_ask_refresh(const WaitingEvents& events);

struct WatchTiming {
  std::chrono::milliseconds tick{1000};
  std::uint32_t refresh_every = 5;  // ticks
};

// The watcher (blocking, until `shutdown` is cancelled): a refresh at once,
// then on every fifth tick, on each change notice and on qualifying events;
// on the other ticks, a refresh as soon as a running server's newest
// statistics show other player counts than the list.
void watch_server_list(DevManager& manager, ServerListState& state, const core::async::CancelToken& shutdown,
                       TakeWaitingEvents take_events, WatchTiming timing = {});

}  // namespace varu::dev
