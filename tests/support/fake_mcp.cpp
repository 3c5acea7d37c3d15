/*
 * Records each request to one endpoint as an exchange, then lets a replaceable script make the
 * reply. The mutex guards both the script and the record, and a condition variable wakes tests
 * that wait for a number of exchanges.
 */
#include "tests/support/fake_mcp.h"

namespace varu::testing {

std::string McpExchange::method() const {
  if (message.is_object() && message.contains("method") && message["method"].is_string())
    return message["method"].get<std::string>();
  return "";
}

// A message that is not an object, such as the null of a DELETE, is no notification.
bool McpExchange::is_notification() const { return message.is_object() && !message.contains("id"); }

Reply FakeMcp::json_result(const nlohmann::json& id, const nlohmann::json& result, std::optional<std::string> session) {
  Reply r = json_body({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
  if (session) r.headers.emplace_back("Mcp-Session-Id", *session);
  return r;
}

Reply FakeMcp::json_body(const nlohmann::json& message) {
  return Reply{.status = 200, .body = message.dump(), .content_type = "application/json"};
}

Reply FakeMcp::event_stream(std::string text) {
  return Reply{.status = 200, .body = std::move(text), .content_type = "text/event-stream"};
}

Reply FakeMcp::accepted() { return Reply{.status = 202, .content_type = "text/plain"}; }

FakeMcp::FakeMcp() {
  script_ = [](const McpExchange& x) -> Reply {
    // Notifications come first because they have no id for the results below to echo.
    if (x.is_notification()) return accepted();
    if (x.method() == "initialize") return json_result(x.message["id"], {{"protocolVersion", "2025-06-18"}}, "s1");
    return json_result(x.message["id"], nlohmann::json::object());
  };
  server_.route("/mcp", [this](const RecordedRequest& req) -> Reply {
    McpExchange x;
    x.http_method = req.method;
    x.session = req.header("Mcp-Session-Id");
    x.authorization = req.header("Authorization");
    x.accept = req.header("Accept");
    x.protocol_version = req.header("MCP-Protocol-Version");
    // Broken JSON doesn't throw here; the script gets a discarded value, for which method() gives
    // "".
    if (req.method == "POST") x.message = nlohmann::json::parse(req.body, nullptr, false);
    Script script;
    {
      std::lock_guard lock(mutex_);
      exchanges_.push_back(x);
      // The script is copied under the lock and run outside it, so it may call exchanges() or
      // script() without deadlock.
      script = script_;
    }
    // Waiters wake before the script runs, so await_exchanges can return while the answer is still
    // being made.
    seen_.notify_all();
    if (req.method == "DELETE") return Reply{.status = 204};
    Reply reply = script(x);
    // The lock again once the script is done, before its answer goes out:
    // a test that reads `exchanges()` after the answer came is ordered after
    // the script's work too (the thread sanitizer can't see the socket's
    // ordering).
    std::lock_guard lock(mutex_);
    return reply;
  });
}

void FakeMcp::script(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::string FakeMcp::url() const { return server_.url("/mcp"); }

bool FakeMcp::await_exchanges(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before any waiting, so exchanges recorded earlier count too.
  return seen_.wait_for(lock, limit, [&] { return exchanges_.size() >= n; });
}

std::vector<McpExchange> FakeMcp::exchanges() const {
  std::lock_guard lock(mutex_);
  return exchanges_;
}

}  // namespace varu::testing
