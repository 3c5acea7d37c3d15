// A scripted MCP endpoint over streamable HTTP on loopback, for the corner
// cases of the protocol that a real server doesn't produce on demand: each
// POST's JSON-RPC message is handed to the test's script, which answers
// with any reply (a JSON body, an event stream of its own making, a status).
// DELETE requests are recorded and answered 204. The script runs on the
// server's threads: what it writes is the test's to guard, though a read of
// `exchanges()` after an answer arrived is ordered after the script that
// made that answer.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_server.h"

namespace varu::testing {

struct McpExchange {
  std::string http_method;  // POST or DELETE
  nlohmann::json message;   // the JSON-RPC message (null for DELETE)
  std::optional<std::string> session;  // the Mcp-Session-Id header
  std::optional<std::string> authorization;
  std::optional<std::string> accept;
  std::optional<std::string> protocol_version;

  std::string method() const;  // the JSON-RPC method, "" when none
  bool is_notification() const;
};

class FakeMcp {
 public:
  using Script = std::function<Reply(const McpExchange&)>;

  // Answers every request with `script`; until one is set: initialize with
  // the session "s1", notifications 202, everything else an empty result.
  FakeMcp();
  void script(Script script);

  std::string url() const;  // the endpoint, "/mcp"
  std::vector<McpExchange> exchanges() const;
  // Waits until `n` exchanges have been seen; false when `limit` passed first.
  bool await_exchanges(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  HttpServer& server() { return server_; }

  // Replies a script builds from.
  static Reply json_result(const nlohmann::json& id, const nlohmann::json& result,
                           std::optional<std::string> session = std::nullopt);
  static Reply json_body(const nlohmann::json& message);
  // An event stream of the given raw text.
  static Reply event_stream(std::string text);
  static Reply accepted();  // 202, no body

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable seen_;
  Script script_;
  std::vector<McpExchange> exchanges_;
  // Last, so that it stops (and its handler ends) before the members the
  // handler uses are destroyed.
  HttpServer server_;
};

}  // namespace varu::testing
