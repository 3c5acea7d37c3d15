// The server list's action route, POST "/api/server-list/action": a game or
// test client that read `server-list.json` asks the dev host to start, stop,
// restart or rebuild one listed server, with the list's own control token.
// The route checks the caller (any `Origin` is refused: browsers can't use
// it), checks that the server's listed state offers the action, marks the
// action pending so the list shows it at once, answers, and leaves the work
// to a task of its own that carries the actions out in start order.
//
// The HTTP server hands every request of exactly this path here, before and
// instead of its own origin and token checks, and writes the answer it gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/host/server_list.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/start_guards.h"
#include "online/local_http/gate.h"

namespace varu::dev {

inline constexpr std::string_view kServerListActionPath = "/api/server-list/action";
inline constexpr std::size_t kServerListBodyLimit = 65536;

// An answer the route refuses with: the status and the error's message.
struct RouteRefusal {
  std::uint16_t status = 0;
  std::string message;
  bool operator==(const RouteRefusal&) const = default;
};

// The caller check: 403 for any `Origin` header, 401 unless `Authorization`
// is "Bearer " and the control token (surrounding blanks allowed).
std::optional<RouteRefusal> check_server_list_request(const online::local_http::HeaderLookup& header,
                                                      std::string_view token);

// Why an action the listed state doesn't offer is refused.
std::string refuse_server_list_action(std::string_view name, ServerAction action, ListedState state,
                                      bool controllable);

// One line of an error: the user message without its final full stops,
// ": ", the detail and "." when there is a detail; else the message.
std::string host_error_text(const core::CoreError& error);

// None when the check passed; else 503 with the error's one line.
std::optional<RouteRefusal> unavailable_refusal(const core::Status& check);

// The body: {"server": id, "action": text} (other members ignored), or the
// two texts as an array in that order; none for anything else.
struct ActionRequest {
  std::string server;
  std::string action;
};
std::optional<ActionRequest> parse_action_request(std::string_view body);

struct ActionPair {
  std::string server;
  ServerAction action;
};

// Runs the pairs' actions in start order; after a failure the rest are
// skipped. Every server's pending mark is cleared when its turn is over,
// with a change notice each time. Blocking.
void run_server_list_actions(DevManager& manager, ServerListState& state, std::vector<ActionPair> pairs);

// One request as the HTTP server has it. `read_body` reads the body with a
// limit, giving none when it is longer or can't be read; the route calls it
// only after the caller and method checks.
struct ActionRouteRequest {
  std::string_view method;
  online::local_http::HeaderLookup header;
  std::function<std::optional<std::string>(std::size_t limit)> read_body;
};

// The whole route: refusals as {"error": message} with their status, an
// accepted action as 200 {"ok": true} (its task spawned, not awaited; it
// holds the manager alive through `DevManager::hold`).
online::local_http::Answer serve_server_list_action(DevManager& manager,
                                                    const std::shared_ptr<ServerListState>& state,
                                                    const ActionRouteRequest& request);

}  // namespace varu::dev
