/*
 * Takes one HTTP request through a fixed row of gates: caller, method, body size, body form,
 * action name, server lookup, offered action and, where a server that isn't running is to come up,
 * free memory. The first gate that fails decides the status, and no mark is set before the last
 * one has passed. The route then sets the pending marks, sends a change notice and hands the same
 * pairs to a blocking task. That task erases each mark when its server's turn is over, so the
 * pending map in the shared list state is the link between the two halves.
 */
#include "dev/host/action_route.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/json/document.h"
#include "core/log.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/lifecycle.h"
#include "dev/manager/registry.h"
#include "dev/manager/resume.h"
#include "dev/manager/server_entry.h"
#include "dev/manager/server_status.h"
#include "dev/machine/stats.h"
#include "dev/spawn/proxy_route.h"

namespace varu::dev {

namespace local_http = online::local_http;

namespace {

// The tests capture the failure lines with the filter `varu_dev::host=warn`, which this target
// falls under.
constexpr std::string_view kTarget = "varu_dev::host::server_list";

// The tests compare these answers word for word.
constexpr std::string_view kBrowsers = "Browsers can't use this route.";
constexpr std::string_view kBadToken = "The token is missing or wrong: read it again from the server list.";
constexpr std::string_view kUsePost = "Use POST.";
constexpr std::string_view kTooBig = "The request is too big.";
constexpr std::string_view kBadBody =
    R"(The body must be {"server": "<id>", "action": "start" | "stop" | "restart" | "rebuild"}.)";

local_http::Answer refusal_answer(const RouteRefusal& r) { return local_http::json_error_response(r.status, r.message); }

local_http::Answer refused(std::uint16_t status, std::string_view message) {
  return local_http::json_error_response(status, message);
}

// The one string member `key`, refused when missing, repeated or not a text.
std::optional<std::string> single_string(const core::json::Value& object, std::string_view key) {
  auto members = object.object();
  if (!members) return std::nullopt;
  std::optional<std::string> found;
  for (const auto& m : *members) {
    if (m.key != key) continue;
    // A repeated key leaves open which value is meant, so {"server": "x", "server": "y"} is
    // refused rather than letting the first or last one win.
    if (found) return std::nullopt;
    auto text = m.value().string();
    if (!text) return std::nullopt;
    found = std::move(*text);
  }
  return found;
}

// Drops whatever value the manager call gives and keeps only its error, so the batch treats a
// failed action of any kind alike.
core::Status run_one(DevManager& manager, const std::string& id, ServerAction action) {
  switch (action) {
    case ServerAction::Start: {
      auto r = start_server_with_backends(manager, id, StartOptions{});
      if (!r) return core::fail(std::move(r.error()));
      return {};
    }
    case ServerAction::Stop: {
      auto r = stop_server(manager, id, std::nullopt, /*forget=*/true);
      if (!r) return core::fail(std::move(r.error()));
      return {};
    }
    case ServerAction::Restart: {
      auto r = restart_server(manager, id, /*rebuild=*/false);
      if (!r) return core::fail(std::move(r.error()));
      return {};
    }
    case ServerAction::Rebuild: {
      // The state is read again when the action runs, because it may have changed since the
      // request was accepted. A starting or running server is restarted with the rebuild step; in
      // any other state, or when the status can't be read, the start path is taken with `rebuild`
      // set.
      const auto status = server_status(manager, id);
      const bool runs =
          status && (status->state == ServerState::Starting || status->state == ServerState::Running);
      auto r = runs ? restart_server(manager, id, /*rebuild=*/true)
                    : start_server_with_backends(manager, id, StartOptions{.rebuild = true});
      if (!r) return core::fail(std::move(r.error()));
      return {};
    }
  }
  return {};
}

}  // namespace

std::optional<RouteRefusal> check_server_list_request(const local_http::HeaderLookup& header,
                                                      std::string_view token) {
  // Presence alone decides, so an empty `Origin` is refused too, and a request with the right
  // token still gets 403.
  if (header("Origin")) return RouteRefusal{403, std::string(kBrowsers)};
  // With no Origin left, the local check is the bearer rule alone.
  if (local_http::check_local_origin(header, token) != 0) return RouteRefusal{401, std::string(kBadToken)};
  return std::nullopt;
}

// Several reasons can hold at once, so the order of the checks picks the message. It is meant for
// actions already found not to be offered: it doesn't check that itself, and Start on a stopped
// server would be told "isn't running".
std::string refuse_server_list_action(std::string_view name, ServerAction action, ListedState state,
                                      bool controllable) {
  if (!controllable) return fmt::format("{} runs elsewhere: the launcher can't start or stop it.", name);
  if (state == ListedState::Starting) return fmt::format("{} is starting: wait until it runs.", name);
  if (state == ListedState::Stopping) return fmt::format("{} is stopping: wait until it stopped.", name);
  // Starting and stopping servers were answered above, so Rebuild on a starting server is told to
  // wait, not that it has no rebuild action.
  if (action == ServerAction::Rebuild) return fmt::format("{} has no rebuild action in its workspace.", name);
  if (state == ListedState::Running) return fmt::format("{} is already running.", name);
  if (state == ListedState::Stopped) return fmt::format("{} isn't running.", name);
  return fmt::format("{} isn't running (it crashed): start it.", name);
}

std::string host_error_text(const core::CoreError& error) {
  std::string message = core::error_user_message(error);
  const auto detail = core::error_detail(error);
  // An empty detail counts as none, and the message then keeps its full stops. With "It failed..."
  // and "disk full", the loop strips all three stops and the result is "It failed: disk full."
  if (!detail || detail->empty()) return message;
  while (!message.empty() && message.back() == '.') message.pop_back();
  return fmt::format("{}: {}.", message, *detail);
}

std::optional<RouteRefusal> unavailable_refusal(const core::Status& check) {
  if (check) return std::nullopt;
  return RouteRefusal{503, host_error_text(check.error())};
}

std::optional<ActionRequest> parse_action_request(std::string_view body) {
  auto doc = core::json::Document::parse(body);
  if (!doc) return std::nullopt;
  const core::json::Value root = doc->root();
  if (root.is_array()) {
    auto items = root.array();
    // Exactly two items: ["x"] and ["x", "start", "y"] are both refused, not cut or filled up.
    if (!items || items->size() != 2) return std::nullopt;
    auto server = (*items)[0].string();
    auto action = (*items)[1].string();
    if (!server || !action) return std::nullopt;
    return ActionRequest{std::move(*server), std::move(*action)};
  }
  if (!root.is_object()) return std::nullopt;
  auto server = single_string(root, "server");
  auto action = single_string(root, "action");
  if (!server || !action) return std::nullopt;
  // The action is still free text here. The route checks it afterwards, so an unknown action gets
  // a message of its own instead of the one about the body's form.
  return ActionRequest{std::move(*server), std::move(*action)};
}

void run_server_list_actions(DevManager& manager, ServerListState& state, std::vector<ActionPair> pairs) {
  std::vector<std::string> ids;
  for (const auto& p : pairs) {
    // Each id goes into the ordering once. If two pairs name the same server, only the first runs,
    // because the search below stops at it.
    if (std::find(ids.begin(), ids.end(), p.server) == ids.end()) ids.push_back(p.server);
  }
  bool failed = false;
  for (const auto& id : order_servers_for_start(manager, ids)) {
    const auto pair = std::find_if(pairs.begin(), pairs.end(), [&](const ActionPair& p) { return p.server == id; });
    if (pair == pairs.end()) continue;
    // After a failure the loop keeps going without running anything: the marks of the remaining
    // servers must still be erased, or the list would show them as pending for good.
    if (!failed) {
      auto done = run_one(manager, id, pair->action);
      if (!done) {
        failed = true;
        if (core::log::enabled(core::log::Level::Warn, kTarget)) {
          core::log::write(core::log::Level::Warn, kTarget,
                           fmt::format("server list: {} failed: {} {}", server_action_label(pair->action),
                                       core::error_user_message(done.error()),
                                       core::error_detail(done.error()).value_or("")),
                           {{"server", id}});
        }
      }
    }
    // The mark goes before the notice, so whoever the notice wakes finds it already gone.
    state.pending.with([&](auto& actions) { actions.erase(id); });
    state.changed.notify();
  }
}

local_http::Answer serve_server_list_action(DevManager& manager, const std::shared_ptr<ServerListState>& state,
                                            const ActionRouteRequest& request) {
  if (auto refusal = check_server_list_request(request.header, state->control.token)) return refusal_answer(*refusal);
  if (request.method != "POST") return refused(405, kUsePost);
  // A request without a reader is treated like a body over the limit: both end in 413.
  const auto body = request.read_body ? request.read_body(kServerListBodyLimit) : std::nullopt;
  if (!body) return refused(413, kTooBig);
  const auto asked = parse_action_request(*body);
  if (!asked) return refused(400, kBadBody);
  const auto action = parse_server_action(asked->action);
  if (!action) {
    return refused(400, fmt::format("Unknown action \"{}\": start, stop, restart or rebuild.", asked->action));
  }

  auto record = server_status(manager, asked->server);
  if (!record) return refused(404, host_error_text(record.error()));
  auto entry = find_dev_server(manager, record->id);
  if (!entry) return refused(404, host_error_text(entry.error()));
  // The record's id, not the text from the request, is the key from here on, so the mark is set
  // and erased under the same one.
  const std::string id = record->id;

  const auto pending = state->pending_action(id);
  // The pending mark counts in the state: a stopped server with a start mark is judged as
  // starting, which refuses a second start.
  const ListedState listed = listed_state(*record, pending);
  const bool controllable = record->location != "external";
  const auto offered = server_list_actions(listed, controllable, has_rebuild_action(manager, **entry));
  if (std::find(offered.begin(), offered.end(), *action) == offered.end()) {
    return refused(409, refuse_server_list_action(record->name, *action, listed, controllable));
  }

  std::vector<ActionPair> pairs{{id, *action}};
  // Stop, Restart and a rebuild of a running server pass without the memory check; Start and a
  // rebuild from any other state need it. It comes before the marks, so a 503 leaves none behind.
  if (*action == ServerAction::Start || (*action == ServerAction::Rebuild && listed != ListedState::Running)) {
    if (auto refusal = unavailable_refusal(memory_budget_error(manager))) return refusal_answer(*refusal);
    // A backend reached through a stopped proxy starts it too.
    const bool proxy_only = behind_velocity_proxy(manager, **entry).value_or(false);
    const auto join = join_target(manager, **entry, *record, proxy_only);
    if (join && join->via) {
      auto proxy = server_status(manager, *join->via);
      // A proxy that already has an action pending is left alone; adding it would overwrite that
      // mark and queue a second action for it.
      if (proxy && (proxy->state == ServerState::Stopped || proxy->state == ServerState::Crashed) &&
          !state->pending_action(proxy->id)) {
        // The proxy gets Start even when the backend is rebuilt. Its place in the vector doesn't
        // matter, since the batch sorts the ids itself.
        pairs.push_back({proxy->id, ServerAction::Start});
      }
    }
  }

  // The marks must be set before the task is spawned: it erases them, and a mark written after a
  // quick task had ended would never go away. One access sets them all, so the backend and its
  // proxy show up together.
  state->pending.with([&](auto& actions) {
    for (const auto& p : pairs) actions[p.server] = p.action;
  });
  state->changed.notify();
  // The task can outlive the request, so it owns what it uses: `held` backs the captured manager
  // reference, and `state` is a shared pointer. As nobody awaits it, a failure reaches the log and
  // not the caller.
  core::async::spawn_blocking([&manager, held = manager.hold(), state, pairs = std::move(pairs)]() mutable {
    run_server_list_actions(manager, *state, std::move(pairs));
  }).detach();  // runs the listed actions, held by the manager's hold, then ends
  return local_http::json_response(nlohmann::ordered_json{{"ok", true}});
}

}  // namespace varu::dev
