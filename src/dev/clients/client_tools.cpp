/*
 * Forwards tool calls to the Steward endpoint of a test client and shapes what comes back. A call
 * finds the client by key, stamps its last use, asks client_ready for the endpoint and then sends
 * the request in the caller's session. Screenshots and the bench runner's calls go through that
 * same path, and a failing step returns its error at once. Stats and the bench list read what the
 * registry's clients already hold, so they work without an endpoint.
 */
#include "dev/clients/client_tools.h"

#include <fmt/format.h>

#include <span>

#include "base/base64.h"
#include "core/async/runtime.h"
#include "core/util/fs.h"
#include "core/util/time.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kScreenshotLimit{60};

// Disconnected isn't an end: such a client still runs and can take calls.
bool ended(ClientState s) { return s == ClientState::Stopped || s == ClientState::Crashed; }

std::string_view screenshot_extension(std::string_view mime) {
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/webp") return "webp";
  return "png";
}

}  // namespace

core::Result<std::shared_ptr<StewardSessions>> client_ready(const TestClient& client) {
  // The state is checked before the endpoint, because a crashed client can still hold its old
  // connection. It must be refused as stopped and get no request.
  if (ended(client.state()))
    return core::fail(core::CoreError::area("dev_client_stopped",
                                            fmt::format("{} isn't running any more.", client.name()), {},
                                            client.error().value_or("")));
  auto endpoint = client.connection();
  if (!endpoint)
    return core::fail(core::CoreError::area(
        "dev_client_not_ready", fmt::format("{} is still starting: its Steward MCP isn't up yet.", client.name())));
  return endpoint;
}

core::Result<Json> call_client_tool(TestClientRegistry& registry, std::string_view key, std::string_view tool,
                                    const Json& arguments, std::chrono::milliseconds timeout,
                                    const ClientCaller& caller) {
  auto client = VARU_TRY(find_test_client(registry, key));
  // Stamped before the readiness check, so a refused call counts as use too.
  client->touch(core::now_unix_ms());
  auto endpoint = VARU_TRY(client_ready(*client));
  return proxy_tool_call(*endpoint, caller.key, caller.label, tool, arguments, timeout);
}

core::Result<Json> client_tools(TestClientRegistry& registry, std::string_view key, const ClientCaller& caller) {
  auto client = VARU_TRY(find_test_client(registry, key));
  client->touch(core::now_unix_ms());
  auto endpoint = VARU_TRY(client_ready(*client));
  auto session = client_mcp_session(*endpoint, caller.key, caller.label);
  auto tools = VARU_TRY(steward_list_tools(*session));
  Json out = Json::array();
  for (auto& t : tools) out.push_back(std::move(t));
  return out;
}

// The ordered type keeps the keys in the order they are set here, which a plain nlohmann object
// would sort by name.
nlohmann::ordered_json screenshot_result_json(const ScreenshotResult& shot) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["clientId"] = shot.client_id;
  o["path"] = shot.path.string();
  o["mimeType"] = shot.mime_type;
  o["dataUrl"] = shot.data_url;
  o["t"] = shot.t;
  return o;
}

core::Result<ScreenshotResult> client_screenshot(TestClientRegistry& registry, std::string_view key) {
  auto client = VARU_TRY(find_test_client(registry, key));
  // Looked up again by the client's id, since the key may be another spelling of it.
  const Json result =
      VARU_TRY(call_client_tool(registry, client->id(), "client_screenshot", Json::object(), kScreenshotLimit));
  // Must come before the search for an image, or a tool's own error would be reported as a missing
  // image.
  VARU_TRY_VOID(check_tool_error(result));
  auto image = tool_result_image(result);
  if (!image)
    return core::fail(core::CoreError::area("dev_client_no_image", "The client answered without an image.", {},
                                            tool_result_text(result)));
  // Decoded before anything is written, so bad data leaves an earlier screenshot as it was.
  auto bytes = base::base64_decode_strict(image->data);
  if (!bytes) return core::fail(core::CoreError::invalid_data("client_screenshot", "the image isn't strict base64"));
  const fs::path path =
      fs::path(client->dir()) / "screenshots" / fmt::format("last.{}", screenshot_extension(image->mime_type));
  // The file is written on a blocking thread. The lambda owns the bytes and a copy of the path,
  // which is still needed for the result.
  auto write = core::async::spawn_blocking(
      [path, bytes = std::move(*bytes)] { return core::write_atomic(path, std::span<const std::uint8_t>(bytes)); });
  auto written = write.join(core::async::Until::forever());
  // Two failures are told apart: a task that was given up has no result at all, and the next step
  // passes on the error of the write itself.
  if (!written) return core::fail(core::CoreError::io_other("blocking task", write.abandon_reason()));
  VARU_TRY_VOID(std::move(*written));
  ScreenshotResult shot;
  shot.client_id = client->id();
  shot.path = path;
  shot.mime_type = image->mime_type;
  // Reuses the text as received; it has passed the strict decoding, so encoding the bytes again
  // isn't needed.
  shot.data_url = fmt::format("data:{};base64,{}", image->mime_type, image->data);
  shot.t = core::now_unix_ms();
  return shot;
}

core::Result<std::vector<ServerStats>> client_stats(TestClientRegistry& registry, std::string_view key,
                                                    std::uint64_t since) {
  auto client = VARU_TRY(find_test_client(registry, key));
  return client->samples_since(since);
}

std::vector<BenchClient> bench_client_list(TestClientRegistry& registry) {
  load_test_clients(registry);
  std::vector<BenchClient> out;
  for (const auto& client : registry.clients()) {
    BenchClient b;
    b.id = client->id();
    b.name = client->name();
    b.state = client->state();
    // Without a sample both figures stay empty rather than 0.
    if (const auto sample = client->newest_sample()) {
      b.cpu = sample->cpu;
      b.rss_mb = sample->rss_mb;
    }
    // A client can keep the error of an earlier state, so the state decides whether it is shown.
    if (b.state == ClientState::Disconnected || b.state == ClientState::Crashed) b.error = client->error();
    out.push_back(std::move(b));
  }
  return out;
}

core::Result<Json> bench_client_call(TestClientRegistry& registry, std::string_view client, std::string_view tool,
                                     const Json& arguments, std::chrono::milliseconds timeout,
                                     const std::optional<ClientCaller>& caller) {
  return call_client_tool(registry, client, tool, arguments, timeout, caller.value_or(ClientCaller{}));
}

}  // namespace varu::dev
