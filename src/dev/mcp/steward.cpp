#include "dev/mcp/steward.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/json/document.h"
#include "core/json/params.h"
#include "core/json/writer.h"
#include "core/sys.h"
#include "core/util/utf8.h"

namespace varu::dev {

std::chrono::seconds steward_call_wait(std::optional<std::uint64_t> secs) {
  constexpr std::uint64_t kDefault = 60, kLongest = 600;
  return std::chrono::seconds(std::clamp<std::uint64_t>(secs.value_or(kDefault), 1, kLongest));
}

namespace {

using core::CoreError;
using core::fail;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kInitializeTimeout = 10s;
constexpr std::chrono::milliseconds kNotificationTimeout = 5s;
constexpr std::chrono::milliseconds kListTimeout = 15s;
constexpr std::chrono::milliseconds kEndTimeout = 5s;

bool visible_ascii(std::string_view s, bool tab_too) {
  for (unsigned char c : s) {
    if ((c < 32 || c > 126) && !(tab_too && c == '\t')) return false;
  }
  return true;
}

core::HttpHeaders headers_for(const std::string& token, const std::optional<std::string>& session) {
  core::HttpHeaders h = {
      {"Authorization", "Bearer " + token},
      {"Accept", "application/json, text/event-stream"},
      {"MCP-Protocol-Version", std::string(kMcpProtocolVersion)},
  };
  if (session) h.push_back({"Mcp-Session-Id", *session});
  return h;
}

namespace json = core::json;

// The members of an answer are read leniently: a member of the wrong kind
// counts as absent.
json::ParamReader lenient(const json::Value& value) { return json::ParamReader(value, json::ParamForm::Lenient); }

// A value as the generic JSON value callers get; a key given twice keeps its
// last value.
Json json_of(const json::Value& value) { return value.to_json(json::Duplicates::LastWins).value_or(nullptr); }

// The `id` of a message when it is a non-negative integer.
std::optional<std::uint64_t> message_id(const json::Value& message) {
  return lenient(message).optional<std::uint64_t>("id").value_or(std::nullopt);
}

}  // namespace

StewardClient::StewardClient(std::string url, std::string token, std::string client_name, std::string label,
                             core::HttpClient http)
    : url_(std::move(url)),
      token_(std::move(token)),
      client_name_(std::move(client_name)),
      label_(std::move(label)),
      http_(std::move(http)) {}

std::optional<std::string> StewardClient::session_id() const {
  return session_.with([](const Session& s) { return s.id; });
}

StewardClient::Session StewardClient::take_session() { return session_.exchange(Session{}); }

void StewardClient::set_session(Session s) { session_.set(std::move(s)); }

core::Result<StewardAnswer> steward_http_request(StewardClient& client, const Json& message,
                                                 const std::optional<std::string>& session,
                                                 std::chrono::milliseconds timeout, bool read_body) {
  auto body = core::json::write_compact(message, "MCP request");
  if (!body) return fail(std::move(body).error());
  core::HttpRequest request{.method = "POST", .url = client.url_, .headers = headers_for(client.token_, session),
                            .body = std::move(*body), .timeout = timeout};
  request.headers.push_back({"Content-Type", "application/json"});

  StewardAnswer answer;
  bool too_large = false;
  auto head = client.http_.stream(
      request,
      [&](const core::HttpHead& h) {
        answer.status = h.status;
        answer.headers = h.headers;
        // Refused answers are judged by their status alone.
        return read_body && h.status < 400;
      },
      [&](std::string_view chunk) {
        if (answer.body.size() + chunk.size() > kMaxStewardAnswer) {
          too_large = true;
          return false;
        }
        answer.body.append(chunk);
        return true;
      });

  if (answer.status == 0) {
    // No head was handed over: the transfer failed before any of the body.
    const core::HttpFailure& f = head.error();
    if (!f.head_received)
      return fail(CoreError::area("steward_unreachable", fmt::format("The {}'s Steward MCP doesn't answer.", client.label_),
                                  {}, fmt::format("{}: {}", client.url_, f.text)));
    return fail(CoreError::network(client.url_, std::nullopt, core::ErrorSource(f.text)));
  }
  if (answer.status == 401 || answer.status == 403)
    return fail(CoreError::area("steward_unauthorized", fmt::format("The {}'s Steward MCP refused the token.", client.label_),
                                {}, client.url_));
  if (answer.status >= 400) return fail(CoreError::network(client.url_, answer.status));
  if (!head && read_body) {
    const std::string why =
        too_large ? fmt::format("the answer is larger than {} bytes", kMaxStewardAnswer) : head.error().text;
    return fail(CoreError::network(client.url_, std::nullopt, core::ErrorSource(why)));
  }
  return answer;
}

core::Result<json::Document> parse_mcp_event_stream(std::string_view body, std::uint64_t id) {
  const std::string text = core::utf8_lossy(body);
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t lf = text.find('\n', at);
    if (lf == std::string::npos) {
      lines.push_back(std::string_view(text).substr(at));
      break;
    }
    std::string_view line = std::string_view(text).substr(at, lf - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = lf + 1;
  }
  lines.push_back({});  // closes an event the body left open

  std::string data;
  for (std::string_view line : lines) {
    if (line.empty()) {
      if (data.empty()) continue;
      auto message = json::Document::parse(data);
      data.clear();
      if (message && message_id(message->root()) == id) return std::move(*message);
      continue;
    }
    if (line.size() >= 5 && line.starts_with("data:")) {
      std::string_view rest = line.substr(5);
      while (!rest.empty()) {
        core::Utf8Step step = core::utf8_decode_at(rest, 0);
        if (!step.ok || !core::unicode_space(step.code_point)) break;
        rest.remove_prefix(step.length);
      }
      data.append(rest);
    }
  }
  return fail(CoreError::invalid_data("MCP event stream", "no response"));
}

core::Result<StewardPost> steward_post(StewardClient& client, std::string_view method, const Json& params,
                                       const std::optional<std::string>& session, std::chrono::milliseconds timeout) {
  const std::uint64_t id = client.next_id_.fetch_add(1);
  const Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
  StewardAnswer answer = VARU_TRY(steward_http_request(client, message, session, timeout, true));

  StewardPost out;
  if (auto sid = core::find_header(answer.headers, "mcp-session-id"); sid && visible_ascii(*sid, true))
    out.session = std::string(*sid);
  const auto type = core::find_header(answer.headers, "content-type");
  const bool event_stream = type && visible_ascii(*type, false) && type->size() >= 17 && type->starts_with("text/event-stream");

  std::optional<json::Document> doc;
  if (event_stream) {
    doc = VARU_TRY(parse_mcp_event_stream(answer.body, id));
  } else {
    auto parsed = json::Document::parse(answer.body);
    if (!parsed) return fail(parsed.error().to_core(client.url_));
    doc = std::move(*parsed);
  }
  const json::Value reply = doc->root();
  out.reply = std::move(doc);
  if (!reply.is_object()) return out;
  if (const auto error = reply.find("error")) {
    const std::string said = lenient(*error).optional<std::string>("message").value_or(std::nullopt).value_or("error");
    const Json detail = json_of(*error);
    auto compact = json::write_compact(detail, "MCP error");
    return fail(CoreError::area("mcp_error", fmt::format("The {}'s MCP refused the call: {}", client.label_, said), {},
                                compact ? *compact : detail.dump()));
  }
  out.result = reply.find("result");
  return out;
}

core::Status steward_initialize(StewardClient& client) {
  if (client.session_.with([](const StewardClient::Session& s) { return s.phase == StewardClient::Phase::Initialized; }))
    return {};
  const Json params = {
      {"protocolVersion", kMcpProtocolVersion},
      {"capabilities", Json::object()},
      {"clientInfo", {{"name", client.client_name_}, {"version", core::kLauncherVersion}}},
  };
  StewardPost answer = VARU_TRY(steward_post(client, "initialize", params, std::nullopt, kInitializeTimeout));
  std::optional<json::Value> tools;
  if (answer.result)
    if (const auto capabilities = answer.result->find("capabilities")) tools = capabilities->find("tools");
  client.tools_list_changed_.store(tools && lenient(*tools).flag("listChanged").value_or(false));
  client.set_session({StewardClient::Phase::Initialized, answer.session});

  const Json initialized = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  core::ignore(steward_http_request(client, initialized, answer.session, kNotificationTimeout, false),
               "a notification has no answer to act on");
  return {};
}

core::Result<StewardPost> steward_request(StewardClient& client, std::string_view method, const Json& params,
                                          std::chrono::milliseconds timeout) {
  VARU_TRY_VOID(steward_initialize(client));
  std::optional<std::string> session = client.session_id();
  auto outcome = steward_post(client, method, params, session, timeout);
  if (!outcome && session) {
    const auto* net = outcome.error().get<core::NetworkError>();
    if (net && (net->status == 400 || net->status == 404)) {
      // The endpoint has forgotten the session: open a new one and try once more.
      client.set_session({});
      VARU_TRY_VOID(steward_initialize(client));
      outcome = steward_post(client, method, params, client.session_id(), timeout);
    }
  }
  return outcome;
}

namespace {

// The items of the result's array member `key`; none when it isn't an array.
std::vector<json::Value> result_items(const StewardPost& answer, std::string_view key) {
  if (!answer.result) return {};
  const auto items = lenient(*answer.result).optional_value(key);
  if (!items) return {};
  return items->array().value_or(std::vector<json::Value>());
}

}  // namespace

core::Result<std::vector<Json>> steward_list_tools(StewardClient& client) {
  const StewardPost answer = VARU_TRY(steward_request(client, "tools/list", Json::object(), kListTimeout));
  std::vector<Json> tools;
  for (const json::Value& t : result_items(answer, "tools")) tools.push_back(json_of(t));
  return tools;
}

bool steward_has_tool(StewardClient& client, std::string_view name) {
  const auto answer = steward_request(client, "tools/list", Json::object(), kListTimeout);
  if (!answer) return false;
  for (const json::Value& t : result_items(*answer, "tools"))
    if (lenient(t).optional<std::string>("name").value_or(std::nullopt) == name) return true;
  return false;
}

core::Result<StewardToolReply> steward_call_tool(StewardClient& client, std::string_view name, const Json& arguments,
                                                 std::chrono::milliseconds timeout) {
  const Json params = {{"name", name}, {"arguments", arguments}};
  const StewardPost answer = VARU_TRY(steward_request(client, "tools/call", params, timeout));
  StewardToolReply reply;
  bool first = true;
  for (const json::Value& item : result_items(answer, "content")) {
    const auto text = lenient(item).optional<std::string>("text").value_or(std::nullopt);
    if (!text) continue;
    if (!first) reply.text += '\n';
    reply.text += *text;
    first = false;
  }
  if (answer.result) {
    reply.is_error = lenient(*answer.result).flag("isError").value_or(false);
    reply.result = json_of(*answer.result);
  }
  return reply;
}

void steward_end_session(StewardClient& client) {
  StewardClient::Session old = client.take_session();
  if (!old.id) return;
  core::HttpRequest request{.method = "DELETE", .url = client.url_, .timeout = kEndTimeout};
  request.headers = {{"Authorization", "Bearer " + client.token_}, {"Mcp-Session-Id", *old.id}};
  core::ignore(client.http_.fetch(request), "the session is ended on our side already");
}

void steward_end_session_detached(std::shared_ptr<StewardClient> client) {
  core::async::spawn_blocking([client = std::move(client)]() -> core::Status {
    steward_end_session(*client);
    return {};
  }).detach();  // one bounded end-of-session request, then ends
}

}  // namespace varu::dev
