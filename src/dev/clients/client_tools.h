// Reaching a test client's own Steward tools: a call forwarded in the
// caller's session, the tool list, the screenshot kept in the client folder,
// the client's usage samples, and the two operations the bot-test runner
// drives its bots with. Every one loads the registry first.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/clients/headless_clients.h"
#include "dev/clients/steward_sessions.h"

namespace varu::dev {

// On whose behalf a call goes: the agent's session key on the dev host and
// its name, both resolved by the caller; empty for the dev host's own calls.
struct ClientCaller {
  std::string key;
  std::string label;
};

// The endpoint of a client that takes tool calls now: `dev_client_stopped`
// "{} isn't running any more." (detail the exit report) once it ended,
// `dev_client_not_ready` "{} is still starting: its Steward MCP isn't up
// yet." without an endpoint.
core::Result<std::shared_ptr<StewardSessions>> client_ready(const TestClient& client);

// The tool's result as the client's Steward sent it; the client's last use
// is stamped first.
core::Result<Json> call_client_tool(TestClientRegistry& registry, std::string_view client, std::string_view tool,
                                    const Json& arguments, std::chrono::milliseconds timeout,
                                    const ClientCaller& caller = {});

// The client's Steward tools (its tools/list answer's `tools`).
core::Result<Json> client_tools(TestClientRegistry& registry, std::string_view client, const ClientCaller& caller = {});

struct ScreenshotResult {
  std::string client_id;
  std::filesystem::path path;
  std::string mime_type;  // as the tool gave it
  std::string data_url;   // "data:{type};base64,{text as received}"
  std::uint64_t t = 0;    // Unix ms after the file was written
};

// {clientId, path, mimeType, dataUrl, t}.
nlohmann::ordered_json screenshot_result_json(const ScreenshotResult& shot);

// Calls `client_screenshot` (60 s, the dev host's session), refuses a tool
// error, needs an image (`dev_client_no_image` "The client answered without
// an image.", detail the result's text) of strict base64 (else `InvalidData`
// "client_screenshot"), and writes it atomically as "screenshots/last.jpg"
// for exactly "image/jpeg", ".webp" for exactly "image/webp", else ".png".
core::Result<ScreenshotResult> client_screenshot(TestClientRegistry& registry, std::string_view client);

// The samples taken after `since` (Unix ms; 0: all), oldest first; never
// waits.
core::Result<std::vector<ServerStats>> client_stats(TestClientRegistry& registry, std::string_view client,
                                                    std::uint64_t since);

// One bot of a bot test as the runner sees it.
struct BenchClient {
  std::string id;
  std::string name;
  ClientState state = ClientState::Launching;
  std::optional<double> cpu;
  std::optional<std::uint64_t> rss_mb;
  std::optional<std::string> error;  // only while disconnected or crashed
};

// Every client with its newest sample's figures. Never fails.
std::vector<BenchClient> bench_client_list(TestClientRegistry& registry);

// A tool call for the runner, in the caller's session when the runner's
// handle has one (`caller` none: the dev host's own).
core::Result<Json> bench_client_call(TestClientRegistry& registry, std::string_view client, std::string_view tool,
                                     const Json& arguments, std::chrono::milliseconds timeout,
                                     const std::optional<ClientCaller>& caller);

}  // namespace varu::dev
