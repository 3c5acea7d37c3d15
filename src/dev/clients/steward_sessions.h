// A Steward MCP endpoint as the dev host knows it (a test client's companion
// mod, a dev server's plugin) with one MCP session per caller: the agent's
// session on the dev host maps to a session of its own on each Steward it
// reaches, and the dev host's own calls share one. At most 64 sessions are
// kept; the least recently used one is ended at the endpoint in the
// background when a new caller needs room. Also the readers of a tool
// result: its text, its error mark and its first image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "core/error.h"
#include "core/http/client.h"
#include "dev/mcp/steward.h"

namespace varu::dev {

inline constexpr std::size_t kEndpointSessions = 64;

class StewardSessions {
 public:
  // `kind` names the endpoint's owner in the MCP client's messages
  // ("client", "server").
  StewardSessions(std::string url, std::string token, std::string kind, core::HttpClient http);

  const std::string& url() const { return url_; }
  // The endpoint's bearer token: never logged or shown.
  const std::string& token() const { return token_; }
  const std::string& kind() const { return kind_; }
  // The caller keys cached now, most recently used first.
  std::vector<std::string> session_keys() const;

 private:
  struct Cached {
    std::shared_ptr<StewardClient> client;
    std::uint64_t used = 0;  // a use counter: the larger, the more recent
  };
  friend std::shared_ptr<StewardClient> client_mcp_session(StewardSessions& endpoint, std::string_view key,
                                                           std::string_view label);
  friend void close_client_session(StewardSessions& endpoint, std::string_view key);

  const std::string url_;
  const std::string token_;
  const std::string kind_;
  const core::HttpClient http_;
  struct Sessions {
    std::map<std::string, Cached, std::less<>> by_key;
    std::uint64_t uses = 0;
  };
  base::Guarded<Sessions> sessions_;
};

// The caller's session, made on first use with the name "varu-dev: {label}"
// (or "varu-launcher" for the empty key). Never fails; an evicted session is
// ended at the endpoint by a background job.
std::shared_ptr<StewardClient> client_mcp_session(StewardSessions& endpoint, std::string_view key,
                                                  std::string_view label);

// Calls the tool in the caller's session; the tool result as the endpoint
// sent it, or the MCP client's error unchanged. A failed call keeps its
// session.
core::Result<Json> proxy_tool_call(StewardSessions& endpoint, std::string_view key, std::string_view label,
                                   std::string_view tool, const Json& arguments, std::chrono::milliseconds timeout);

// Forgets the key's session and, when it was opened at the endpoint, ends it
// there (one DELETE, outcome ignored). An unknown key does nothing.
void close_client_session(StewardSessions& endpoint, std::string_view key);

// The string `text` of each item of a result's `content` that is an object
// holding one, in order.
std::vector<std::string> tool_result_texts(std::span<const Json> content);
// Those of the result's `content`, joined with "\n"; empty for any other
// shape.
std::string tool_result_text(const Json& result);

// `steward_tool_error` "The client's Steward tool reported an error.", the
// result's text as detail, when `isError` is the boolean true.
core::Status check_tool_error(const Json& result);

struct ToolImage {
  std::string mime_type;  // "image/png" when the item gives no string
  std::string data;       // base64 text as received
};
// The first `content` item of type "image" with a string `data`.
std::optional<ToolImage> tool_result_image(const Json& result);

}  // namespace varu::dev
