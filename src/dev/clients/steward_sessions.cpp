/*
 * Keeps one MCP client per caller key for a game's endpoint and reads the results its tools
 * return. `proxy_tool_call` fetches or creates the caller's session through `client_mcp_session`
 * and passes the raw result on; `close_client_session` drops it again. The session map is reached
 * through `sessions_.with`, and ending a session is left until that callback has returned. The
 * remaining functions pick texts, errors and images out of a result and tolerate missing or
 * mistyped fields.
 */
#include "dev/clients/steward_sessions.h"

#include <fmt/format.h>

#include <algorithm>

namespace varu::dev {

StewardSessions::StewardSessions(std::string url, std::string token, std::string kind, core::HttpClient http)
    : url_(std::move(url)), token_(std::move(token)), kind_(std::move(kind)), http_(std::move(http)) {}

// Most recently used first: the use number leads each pair and the sort is descending. Each use
// gets a number of its own, so the keys never decide the order.
std::vector<std::string> StewardSessions::session_keys() const {
  return sessions_.with([](const Sessions& s) {
    std::vector<std::pair<std::uint64_t, std::string>> by_use;
    for (const auto& [key, cached] : s.by_key) by_use.emplace_back(cached.used, key);
    std::sort(by_use.begin(), by_use.end(), std::greater<>());
    std::vector<std::string> keys;
    for (auto& [used, key] : by_use) keys.push_back(std::move(key));
    return keys;
  });
}

std::shared_ptr<StewardClient> client_mcp_session(StewardSessions& endpoint, std::string_view key,
                                                  std::string_view label) {
  std::shared_ptr<StewardClient> evicted;
  auto session = endpoint.sessions_.with([&](StewardSessions::Sessions& s) {
    // A counter serves as the clock: a hit and a new session both take the next number, so the
    // smallest `used` is the session unused for longest.
    const std::uint64_t now = ++s.uses;
    if (auto it = s.by_key.find(key); it != s.by_key.end()) {
      it->second.used = now;
      return it->second.client;
    }
    // Making room before the insert keeps the map within `kEndpointSessions`. With uses a = 4, b =
    // 2 and c = 3 in a full map, b goes.
    if (s.by_key.size() >= kEndpointSessions) {
      auto oldest = std::min_element(s.by_key.begin(), s.by_key.end(),
                                     [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
      evicted = std::move(oldest->second.client);
      s.by_key.erase(oldest);
    }
    // The empty key is the launcher's own session and ignores the label. A label counts only at
    // creation; a later call with the same key keeps the first name.
    const std::string name = key.empty() ? std::string("varu-launcher") : fmt::format("varu-dev: {}", label);
    auto client = std::make_shared<StewardClient>(endpoint.url_, endpoint.token_, name, endpoint.kind_, endpoint.http_);
    s.by_key.insert_or_assign(std::string(key), StewardSessions::Cached{client, now});
    return client;
  });
  // Steward leases a client per session: the evicted one is ended there.
  if (evicted) steward_end_session_detached(std::move(evicted));
  return session;
}

core::Result<Json> proxy_tool_call(StewardSessions& endpoint, std::string_view key, std::string_view label,
                                   std::string_view tool, const Json& arguments, std::chrono::milliseconds timeout) {
  const std::shared_ptr<StewardClient> session = client_mcp_session(endpoint, key, label);
  // A failed call returns here. A result that carries `isError` is still a success at this point,
  // so the caller has to pass it to `check_tool_error`.
  auto reply = VARU_TRY(steward_call_tool(*session, tool, arguments, timeout));
  return std::move(reply.result);
}

// An unknown key is no error, so closing twice does nothing the second time.
void close_client_session(StewardSessions& endpoint, std::string_view key) {
  auto removed = endpoint.sessions_.with([&](StewardSessions::Sessions& s) -> std::shared_ptr<StewardClient> {
    auto it = s.by_key.find(key);
    if (it == s.by_key.end()) return nullptr;
    auto client = std::move(it->second.client);
    s.by_key.erase(it);
    return client;
  });
  if (removed) steward_end_session(*removed);
}

// Goes by the `text` field alone and doesn't look at `type`; items without a string there are
// skipped.
std::vector<std::string> tool_result_texts(std::span<const Json> content) {
  std::vector<std::string> texts;
  for (const Json& item : content) {
    if (!item.is_object()) continue;
    const auto text = item.find("text");
    if (text != item.end() && text->is_string()) texts.push_back(text->get<std::string>());
  }
  return texts;
}

std::string tool_result_text(const Json& result) {
  if (!result.is_object()) return {};
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array()) return {};
  std::string out;
  // A flag instead of `out.empty()`, so an empty first text keeps its line: "" and "b" give "\nb".
  bool first = true;
  for (const std::string& text : tool_result_texts(content->get_ref<const Json::array_t&>())) {
    if (!first) out += '\n';
    out += text;
    first = false;
  }
  return out;
}

core::Status check_tool_error(const Json& result) {
  if (!result.is_object()) return {};
  const auto flag = result.find("isError");
  // A missing or non-boolean flag counts as no error.
  if (flag == result.end() || !flag->is_boolean() || !flag->get<bool>()) return {};
  return core::fail(core::CoreError::area("steward_tool_error", "The client's Steward tool reported an error.", {},
                                          tool_result_text(result)));
}

// Returns the first image whose `data` is a string, skipping incomplete ones. The data is passed
// on as received, without decoding, and the type falls back to PNG.
std::optional<ToolImage> tool_result_image(const Json& result) {
  if (!result.is_object()) return std::nullopt;
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array()) return std::nullopt;
  for (const Json& item : *content) {
    if (!item.is_object()) continue;
    const auto type = item.find("type");
    const auto data = item.find("data");
    if (type == item.end() || *type != "image" || data == item.end() || !data->is_string()) continue;
    const auto mime = item.find("mimeType");
    return ToolImage{mime != item.end() && mime->is_string() ? mime->get<std::string>() : std::string("image/png"),
                     data->get<std::string>()};
  }
  return std::nullopt;
}

}  // namespace varu::dev
