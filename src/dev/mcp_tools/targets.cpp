#include "dev/mcp_tools/targets.h"

#include <fmt/format.h>

#include <map>

#include "core/async/run_blocking.h"
#include "core/async/runtime.h"
#include "core/async/timer.h"
#include "core/command_error.h"
#include "core/http/client.h"
#include "core/http/factories.h"
#include "core/json/document.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/socket_owner.h"
#include "dev/clients/headless_clients.h"
#include "dev/clients/steward_sessions.h"
#include "dev/manager/registry.h"
#include "dev/mcp_tools/target_tools.h"
#include "dev/mcp_tools/tool_watchers.h"
#include "dev/process/server_files.h"

namespace varu::dev {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kLogTarget = "varu_dev::mcp::targets";
constexpr auto kSnapshotReuse = 300ms;
constexpr auto kRecentSnapshot = 2s;

constexpr std::string_view kClosedGame =
    "it runs Steward with outside access off: turn it on in Steward's hub (H, AI), or launch it again with the "
    "launcher in dev mode";

// A parsed document as a JSON value; none when it isn't JSON.
std::optional<ordered_json> parse_json(std::string_view text) {
  auto doc = core::json::Document::parse(text);
  if (!doc) return std::nullopt;
  auto value = doc->root().to_json(core::json::Duplicates::LastWins);
  if (!value) return std::nullopt;
  return std::move(*value);
}

const ordered_json* at_pointer(const ordered_json& value, const char* pointer) {
  const ordered_json::json_pointer p(pointer);
  try {
    if (!value.contains(p)) return nullptr;
    return &value.at(p);
  } catch (const ordered_json::exception&) {
    return nullptr;
  }
}

std::optional<std::string> text_member(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The launcher's control endpoint from `app.json`, when it can be used.
struct ControlEndpoint {
  std::string url;
  std::string token;
};
std::optional<ControlEndpoint> control_endpoint(const fs::path& data_dir) {
  auto bytes = core::read_whole_file(data_dir / "app.json");
  if (!bytes) return std::nullopt;
  auto info = parse_json(*bytes);
  if (!info || !info->is_object()) return std::nullopt;
  auto url = text_member(*info, "url");
  auto token = text_member(*info, "token");
  if (!url || url->size() <= 16 || !url->starts_with("http://127.0.0.1:") || !token) return std::nullopt;
  auto pid = info->find("pid");
  if (pid == info->end() || !pid->is_number_integer()) return std::nullopt;
  if (pid->is_number_unsigned() ? pid->get<std::uint64_t>() > UINT32_MAX : pid->get<std::int64_t>() < 0)
    return std::nullopt;
  const auto launcher = static_cast<std::uint32_t>(pid->get<std::uint64_t>());
  if (!pid_alive(launcher)) return std::nullopt;
  // The token goes only to a port the file's launcher listens on, run by
  // this user: after the launcher died, its pid can be reused and its port
  // bound by another user, whose answer would name games of theirs.
  const auto port = core::loopback_url_port(*url);
  if (!port) return std::nullopt;
  switch (core::loopback_port_owner(*port, static_cast<pid_t>(launcher))) {
    case core::PortOwner::Ours: break;
    case core::PortOwner::OtherUser:
      core::log::warn(kLogTarget, "The launcher's control port belongs to another user. ({})", *url);
      return std::nullopt;
    case core::PortOwner::OtherProcess:
    case core::PortOwner::NoListener: return std::nullopt;
  }
  return ControlEndpoint{std::move(*url), std::move(*token)};
}

// The running games of the launcher's `client_status`; none when the call
// can't be used.
std::optional<std::vector<GameCandidate>> control_games(const fs::path& data_dir, const TargetsLimits& limits) {
  auto control = control_endpoint(data_dir);
  if (!control) return std::nullopt;
  core::HttpRequest request{.method = "POST",
                            .url = control->url + "/api/call",
                            .headers = {{"Authorization", "Bearer " + control->token},
                                        {"Content-Type", "application/json"}},
                            .body = R"({"method":"client_status","params":{}})",
                            .timeout = limits.control_call};
  auto answer = core::shared_http_client().fetch(request);
  if (!answer) return std::nullopt;
  auto body = parse_json(answer->body);
  if (!body || !body->is_object()) return std::nullopt;
  auto ok = body->find("ok");
  if (ok == body->end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;

  std::vector<GameCandidate> games;
  const ordered_json* running = at_pointer(*body, "/result/running");
  if (!running || !running->is_array()) return games;
  for (const ordered_json& element : *running) {
    if (!element.is_object()) continue;
    auto id = text_member(element, "instance");
    if (!id) continue;
    const auto game_dir = text_member(element, "gameDir");
    std::optional<fs::path> file;
    if (const ordered_json* named = at_pointer(element, "/stewardMcp/file"); named && named->is_string())
      file = fs::path(named->get<std::string>());
    else if (game_dir)
      file = fs::path(*game_dir) / "config" / "steward" / "client-mcp.json";
    std::optional<EndpointInfo> endpoint;
    if (file) endpoint = read_client_file(*file);
    if (!endpoint && !(game_dir && has_steward_mod(*game_dir))) continue;
    auto name = text_member(element, "name");
    games.push_back(GameCandidate{.id = *id, .name = name && !name->empty() ? *name : *id, .endpoint = endpoint});
  }
  return games;
}

std::string endpoint_key(const EndpointInfo& e) {
  return fmt::format("{}|{}|{}|{}", e.url, e.pid.value_or(0), e.stamp.value_or(""), e.version.value_or(""));
}

struct ServerJob {
  std::string id;
  std::string name;
  fs::path folder;
  bool live = false;
  std::optional<std::uint16_t> port;
  std::optional<std::string> token;
};

// Blocking: reads the servers' run and endpoint files.
std::vector<Target> server_targets(DevManager& manager) {
  std::vector<Target> external;
  std::vector<ServerJob> jobs;
  const fs::path servers_dir = manager.dev_home() / "servers";
  for (const auto& entry : server_handles(manager)) {
    const ServerConfig config = entry->config();
    if (const auto* ext = std::get_if<ExternalLocation>(&config.location); ext && ext->steward_url) {
      if (!config.steward_token) continue;
      external.push_back(Target{.id = entry->id,
                                .name = config.name,
                                .kind = TargetKind::Server,
                                .origin = TargetOrigin::Server,
                                .url = *ext->steward_url,
                                .found = "external",
                                .token = *config.steward_token,
                                .key = *ext->steward_url});
      continue;
    }
    auto folder = server_files_dir(config, servers_dir);
    if (!folder) continue;
    const CurrentRun run = current_run(manager, *entry);
    const bool live = std::holds_alternative<CurrentAttached>(run) || std::holds_alternative<CurrentRunning>(run);
    jobs.push_back(ServerJob{entry->id, config.name, std::move(*folder), live, config.ports.steward,
                             config.steward_token});
  }
  std::vector<Target> out;
  for (const ServerJob& job : jobs) {
    std::optional<ConfiguredSteward> configured;
    if (job.port) configured = ConfiguredSteward{*job.port, job.token};
    auto found = read_steward_endpoint(job.folder, job.live, configured);
    if (!found) continue;
    const EndpointInfo e{.url = found->url,
                         .token = found->token,
                         .version = found->version,
                         .stamp = found->started_at,
                         .state = std::nullopt,
                         .pid = found->pid,
                         .found = found->source};
    out.push_back(Target{.id = job.id,
                         .name = job.name,
                         .kind = TargetKind::Server,
                         .origin = TargetOrigin::Server,
                         .url = e.url,
                         .version = e.version,
                         .pid = e.pid,
                         .found = e.found,
                         .token = e.token,
                         .key = endpoint_key(e)});
  }
  for (auto& t : external) out.push_back(std::move(t));
  return out;
}

Target game_target(GameCandidate game) {
  Target t{.id = std::move(game.id), .name = std::move(game.name), .kind = TargetKind::Client,
           .origin = TargetOrigin::Game};
  if (game.endpoint) {
    const EndpointInfo& e = *game.endpoint;
    t.url = e.url;
    t.token = e.token;
    t.version = e.version;
    t.state = e.state;
    t.pid = e.pid;
    t.found = e.found;
    t.key = endpoint_key(e);
  } else {
    t.found = "instance";
    t.key = t.id + "|closed";
    t.error = std::string(kClosedGame);
  }
  return t;
}

fs::path data_folder(const DevManager& manager) {
  const fs::path home = manager.dev_home();
  return home.has_parent_path() && home.parent_path() != home ? home.parent_path() : home;
}

// Whether `taken` lies less than `span` before `now`; a `taken` after `now`
// counts as under.
bool within(Instant taken, Instant now, std::chrono::nanoseconds span) { return now < taken || now - taken < span; }

}  // namespace

std::vector<GameCandidate> find_games(const fs::path& data_dir, const TargetsLimits& limits) {
  if (auto games = control_games(data_dir, limits)) return std::move(*games);
  return scan_instance_games(data_dir / "instances");
}

std::vector<Target> test_client_targets(DevManager& manager) {
  std::vector<Target> out;
  manager.test_clients().with_clients([&](const auto& clients) {
    for (const auto& [id, client] : clients) {
      const ClientState state = client->state();
      if (state == ClientState::Stopped || state == ClientState::Crashed) continue;
      auto connection = client->connection();
      if (!connection) continue;
      out.push_back(Target{.id = client->id(),
                           .name = client->name(),
                           .kind = TargetKind::Client,
                           .origin = TargetOrigin::TestClient,
                           .url = connection->url(),
                           .pid = client->pid(),
                           .state = std::string(client_state_name(state)),
                           .found = "test_client",
                           .token = connection->token(),
                           .key = fmt::format("{}|{}|{}", connection->url(), client->pid(), client->started_ms())});
    }
  });
  return out;
}

void mark_target_conflicts(std::vector<Target>& targets) {
  std::set<std::string, std::less<>> others;
  for (const Target& t : targets)
    if (t.origin != TargetOrigin::Game) others.insert(t.id);
  std::map<std::string, std::string, std::less<>> by_url;
  for (Target& t : targets) {
    if (t.origin == TargetOrigin::Game && others.contains(t.id)) t.id = "game:" + t.id;
    if (t.url.empty()) continue;
    auto [it, first] = by_url.try_emplace(t.url, t.id);
    if (!first)
      t.error = fmt::format("its Steward MCP is {}'s ({}): another server took its port", it->second, t.url);
  }
}

SharedSnapshot list_targets(DevManager& manager, TargetsState& state) {
  auto guard = state.discovery_lock().lock(core::async::Until(state.closing()));
  const Instant start = core::async::Clock::now();
  if (auto cached = state.snapshot_cache().get(); cached && within(cached->taken, start, kSnapshotReuse))
    return cached->snapshot;
  if (!guard) return std::make_shared<const TargetSnapshot>();

  // The file reads and the launcher's call run on the blocking pool; a job
  // that fails gives no targets of its kind.
  auto servers = core::async::run_blocking(
      [&]() -> core::Result<std::vector<Target>> { return server_targets(manager); });
  std::vector<Target> targets = servers ? std::move(*servers) : std::vector<Target>();
  for (auto& t : test_client_targets(manager)) targets.push_back(std::move(t));
  auto games = core::async::run_blocking([&]() -> core::Result<std::vector<GameCandidate>> {
    return find_games(data_folder(manager), state.limits());
  });
  if (games)
    for (auto& game : *games) targets.push_back(game_target(std::move(game)));
  mark_target_conflicts(targets);

  // Every target's tools at once; each listing is bounded by the limit.
  std::vector<core::async::JoinHandle<core::Result<ToolList>>> listings;
  for (const Target& t : targets)
    listings.push_back(core::async::spawn([&manager, &state, t] { return target_tools(manager, state, t); }));
  std::vector<ToolList> lists(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto done = listings[i].join(core::async::Until::forever());
    core::Result<ToolList> listed =
        done ? std::move(*done) : core::fail(core::CoreError::cancelled());
    if (listed) {
      lists[i] = *listed;
      targets[i].tools = (*listed)->size();
    } else {
      targets[i].error =
          fmt::format("{}: {}", core::error_code(listed.error()), core::error_user_message(listed.error()));
    }
  }

  std::vector<std::pair<const Target*, ToolList>> usable;
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (!targets[i].error) usable.emplace_back(&targets[i], lists[i]);
  StewardTools tools = merge_target_tools(usable);
  auto snapshot = std::make_shared<const TargetSnapshot>(TargetSnapshot{std::move(targets), std::move(tools)});

  state.snapshot_cache().set(TargetsState::CachedSnapshot{core::async::Clock::now(), snapshot});
  state.publish_signature(snapshot->tools.signature);
  sync_tool_watchers(manager, state, snapshot->targets);
  return snapshot;
}

SharedSnapshot recent_targets(DevManager& manager, TargetsState& state) {
  const Instant now = core::async::Clock::now();
  if (auto cached = state.snapshot_cache().get()) {
    const bool young = now < cached->taken ||
                       std::chrono::duration_cast<std::chrono::seconds>(now - cached->taken) < kRecentSnapshot;
    if (young) return cached->snapshot;
  }
  return list_targets(manager, state);
}

ordered_json target_json(const Target& t) {
  ordered_json out;
  out["id"] = t.id;
  out["name"] = t.name;
  out["kind"] = t.kind == TargetKind::Server ? "server" : "client";
  out["origin"] = t.origin == TargetOrigin::Server ? "server" : t.origin == TargetOrigin::TestClient ? "test_client" : "game";
  out["url"] = t.url;
  core::json::put(out, "version", t.version, core::json::Absent::Omit);
  core::json::put(out, "pid", t.pid, core::json::Absent::Omit);
  core::json::put(out, "state", t.state, core::json::Absent::Omit);
  out["found"] = t.found;
  out["tools"] = t.tools;
  core::json::put(out, "error", t.error, core::json::Absent::Omit);
  return out;
}

ordered_json targets_json(const std::vector<Target>& targets) { return core::json::json_array_of(targets, target_json); }

void start_target_refresher(DevManager& manager, TargetsState& state, const core::async::CancelToken& shutdown) {
  state.spawn_task([&manager, &state, shutdown] {
    const std::array<core::async::CancelToken, 2> ends{shutdown, state.closing()};
    const core::async::CancelToken stop = core::async::CancelToken::any_of(ends);
    core::async::Interval beat(core::async::Clock::now(), state.limits().refresh);
    while (beat.tick(stop)) {
      if (state.open_streams().load() > 0) {
        list_targets(manager, state);
      } else {
        state.watchers().with([](auto& table) {
          for (auto& [id, w] : table) w.token.cancel();
          table.clear();
        });
      }
    }
  });
}

}  // namespace varu::dev
