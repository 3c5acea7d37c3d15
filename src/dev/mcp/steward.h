// The client of one Steward MCP endpoint (the plugin of a dev server, the mod
// of a test client or of the user's game): MCP over streamable HTTP with a
// Bearer token, one session kept per endpoint and shared by every task that
// calls it, tools listed and called, answers read as plain JSON or as an
// event stream. The client never opens the server's own event stream; it
// hands out its session id to those who do.
//
// Every exchange is one POST (DELETE for the session end) with an overall
// time-out; the calls block their thread. A session the endpoint forgot (400
// or 404 to a request that carried its id) is opened again once. The token
// never reaches a log or an error.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "core/error.h"
#include "core/http/client.h"
#include "core/json/document.h"

namespace varu::dev {

using Json = nlohmann::ordered_json;

// The MCP protocol version the client speaks.
inline constexpr std::string_view kMcpProtocolVersion = "2025-06-18";
// The most an answer's body may hold.
inline constexpr std::size_t kMaxStewardAnswer = 16u << 20;

// The longest wait of a call to a Steward tool that a caller asked for in
// seconds (the window's "timeoutSecs", an agent's "timeout_s"): 60 s when
// absent, else held between 1 and 600 s.
std::chrono::seconds steward_call_wait(std::optional<std::uint64_t> secs);

struct StewardToolReply {
  std::string text;  // the text items of the answer's content, joined with line feeds
  Json result;       // the JSON-RPC result as received
  bool is_error = false;
};

// One request's answer message, its `result` member (a view into it) and
// the session id the answer carried (kept only when every byte is visible
// ASCII or tab).
struct StewardPost {
  std::optional<core::json::Document> reply;
  std::optional<core::json::Value> result;
  std::optional<std::string> session;
};

// An answer whose status was judged; its body, when it was read.
struct StewardAnswer {
  std::uint16_t status = 0;
  core::HttpHeaders headers;
  std::string body;
};

class StewardClient {
 public:
  // `label` names the endpoint's owner in messages ("server", "client");
  // `client_name` goes out as the client's name in `initialize`.
  StewardClient(std::string url, std::string token, std::string client_name, std::string label, core::HttpClient http);

  const std::string& url() const { return url_; }
  const std::string& label() const { return label_; }
  // The current session id, if the endpoint gave one.
  std::optional<std::string> session_id() const;
  // Whether the endpoint said it announces changes of its tool list.
  bool tools_list_changed() const { return tools_list_changed_.load(); }

 private:
  enum class Phase { NotInitialized, Initialized };
  struct Session {
    Phase phase = Phase::NotInitialized;
    std::optional<std::string> id;
  };

  friend core::Status steward_initialize(StewardClient& client);
  friend core::Result<StewardPost> steward_request(StewardClient& client, std::string_view method, const Json& params,
                                                   std::chrono::milliseconds timeout);
  friend core::Result<StewardPost> steward_post(StewardClient& client, std::string_view method, const Json& params,
                                                const std::optional<std::string>& session,
                                                std::chrono::milliseconds timeout);
  friend core::Result<StewardAnswer> steward_http_request(StewardClient& client, const Json& message,
                                                          const std::optional<std::string>& session,
                                                          std::chrono::milliseconds timeout, bool read_body);
  friend void steward_end_session(StewardClient& client);

  Session take_session();
  void set_session(Session s);

  const std::string url_;
  const std::string token_;
  const std::string client_name_;
  const std::string label_;
  const core::HttpClient http_;
  std::atomic<std::uint64_t> next_id_{1};
  base::Guarded<Session> session_;
  std::atomic<bool> tools_list_changed_{false};
};

// The tools the endpoint lists (objects with `name`, `description`,
// `inputSchema` and whatever else it sends); empty when the result holds no
// `tools` array.
core::Result<std::vector<Json>> steward_list_tools(StewardClient& client);

// True when the endpoint lists a tool of that exact name; every error is false.
bool steward_has_tool(StewardClient& client, std::string_view name);

// Calls a tool with the caller's arguments unchanged. A tool that reports a
// failure (`isError`) is a successful call here.
core::Result<StewardToolReply> steward_call_tool(StewardClient& client, std::string_view name, const Json& arguments,
                                                 std::chrono::milliseconds timeout);

// A request in the session (opened first when needed), retried once in a
// new session when the endpoint has forgotten the one it was sent in.
core::Result<StewardPost> steward_request(StewardClient& client, std::string_view method, const Json& params,
                                          std::chrono::milliseconds timeout);

// Makes sure the session is open: `initialize`, then the initialized
// notification (whose outcome is ignored).
core::Status steward_initialize(StewardClient& client);

// One request and its answer.
core::Result<StewardPost> steward_post(StewardClient& client, std::string_view method, const Json& params,
                                       const std::optional<std::string>& session, std::chrono::milliseconds timeout);

// One message sent and its status judged: no answer is
// `steward_unreachable`, 401 or 403 `steward_unauthorized`, another status of
// 400 or more `Network`. The body is read only when asked.
core::Result<StewardAnswer> steward_http_request(StewardClient& client, const Json& message,
                                                 const std::optional<std::string>& session,
                                                 std::chrono::milliseconds timeout, bool read_body);

// The JSON-RPC message with this `id` in an event-stream body; `InvalidData`
// ("MCP event stream", "no response") when there is none.
core::Result<core::json::Document> parse_mcp_event_stream(std::string_view body, std::uint64_t id);

// Ends the session at the endpoint (DELETE with its id, outcome ignored) and
// forgets it; a client that never had a session id sends nothing.
void steward_end_session(StewardClient& client);
// The same as a detached background job, for an owner that lets a client go.
void steward_end_session_detached(std::shared_ptr<StewardClient> client);

}  // namespace varu::dev
