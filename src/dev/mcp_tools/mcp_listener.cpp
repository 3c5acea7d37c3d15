/*
 * Keeps the running endpoint in one slot of `McpState`: a start fills it, a read copies its record
 * and a stop empties it. A start holds the start lock from beginning to end, while reads and stops
 * take only the slot's own lock. It binds first, then writes the file, then serves, and fills the
 * slot last, so a start that fails on the way leaves the slot as it was.
 */
#include "dev/mcp_tools/mcp_listener.h"

#include <cerrno>
#include <filesystem>
#include <utility>

#include "core/log.h"
#include "core/util/random_token.h"
#include "core/util/utf8.h"
#include "dev/machine/cli.h"
#include "dev/mcp_tools/messages.h"
#include "dev/mcp_tools/targets_seam.h"

namespace varu::dev {

namespace {

constexpr std::string_view kLogTarget = "varu_dev::mcp";

// Asks for the path anew at each call, which lets `mcp_info` notice a tool that moved. Without a
// path the bare name "varu" stands in.
std::string cli_text(const McpState& mcp) {
  const auto path = mcp.cli_path ? mcp.cli_path() : cli_command_path();
  return path ? path->string() : std::string("varu");
}

std::shared_ptr<const McpEndpoint> make_endpoint(const SharedMcpContext& context, std::string token) {
  auto endpoint = std::make_shared<McpEndpoint>();
  endpoint->token = std::move(token);
  // The store belongs to `McpState`, not to the endpoint, so sessions opened before a stop still
  // count after the next start.
  endpoint->sessions = context->mcp->sessions();
  endpoint->limits = context->mcp->limits();
  // The connections hold the context: they may outlive the stop.
  endpoint->handle = [context](McpSessionSlot& session, const core::json::Value& message) {
    return handle_mcp_request(*context, session, message);
  };
  endpoint->end_session = [context](const std::string& session) { end_mcp_session(*context, session); };
  endpoint->watch_signature = [context] { return watch_tools_signature(*context); };
  endpoint->open_streams = open_stream_count(*context);
  return endpoint;
}

}  // namespace

std::string choose_mcp_token(const std::optional<std::string>& setting) {
  if (setting) {
    // Agents' tokens are compared trimmed, so the trimmed setting is the one
    // that can match.
    const std::string_view trimmed = core::trim_unicode(*setting);
    if (trimmed.size() >= 8) return std::string(trimmed);
  }
  return core::random_hex_token(32);
}

core::Result<McpInfo> start_mcp_listener(const SharedMcpContext& context) {
  McpState& mcp = *context->mcp;
  // One start at a time; a start finding an endpoint answers it.
  base::MutexLock starting(mcp.start_lock());
  // `mcp_info` takes the slot's lock but not the start lock, so it can be called while that one is
  // held.
  if (auto running = mcp_info(*context)) return *running;
  const std::filesystem::path file = context->manager->dev_home() / kMcpFileName;
  const auto saved = read_saved_mcp_info(file);
  const DevSettings settings = dev_settings_snapshot(*context->manager);
  std::string token = choose_mcp_token(settings.mcp_token);
  std::optional<std::uint16_t> port = settings.mcp_port;
  // Only the saved port is taken over; the saved token plays no part in the choice.
  if (!port && saved) port = saved->port;

  auto bound = VARU_TRY(bind_mcp_listener(port, mcp.limits()));
  auto server = std::move(bound.server);
  if (server->port() == 0) return core::fail(core::CoreError::io_errno("Dev MCP", EIO));
  if (bound.port_taken) {
    // Agents set up for the old port send their token to whoever holds it
    // now; that token must not open this endpoint.
    token = core::random_hex_token(32);
    core::log::warn(kLogTarget,
                    "The Dev MCP's port {} is taken by another program, so the Dev MCP listens on port {} with a new "
                    "token. Agents set up with the old address must be set up again; an agent that still uses it "
                    "sends its token to that program.",
                    *port, server->port());
  }
  // Copies the token into the record, so it must come after the token was replaced and before it
  // is moved into the endpoint.
  McpInfo info = make_mcp_info(server->port(), token, cli_text(mcp), file.string());
  if (bound.port_taken) info.moved_from = *port;
  // The listener closes with `server` when the write fails.
  VARU_TRY_VOID(write_mcp_file(info));

  core::async::CancelToken shutdown;
  serve_mcp_endpoint(*server, make_endpoint(context, std::move(token)), shutdown);
  start_target_refresher(*context, shutdown);
  McpState::Running running{.info = info, .shutdown = shutdown, .server = server, .stop_accepting = {}};
  // The callback holds the server, so there is still one to stop when the cancel comes.
  running.stop_accepting = shutdown.on_cancel([server] { server->stop_accepting(); });
  mcp.slot().with([&](std::optional<McpState::Running>& slot) { slot = std::move(running); });
  return info;
}

std::optional<McpInfo> mcp_info(const McpContext& context) {
  std::optional<McpInfo> info = context.mcp->slot().with([](const std::optional<McpState::Running>& running) {
    return running ? std::optional<McpInfo>(running->info) : std::nullopt;
  });
  if (!info) return std::nullopt;
  const std::string cli = cli_text(*context.mcp);
  // Changes the caller's copy only: the slot and `mcp.json` keep the path from the start.
  if (cli != info->cli) {
    info->cli = cli;
    info->stdio_command = mcp_stdio_command(cli);
  }
  return info;
}

bool stop_mcp_listener(const McpContext& context) {
  // Taking the record out under the lock lets only one of two stops at the same time get it and
  // answer true. The cancel runs after the lock is released, so its callbacks don't run under it.
  std::optional<McpState::Running> running = context.mcp->slot().with([](std::optional<McpState::Running>& slot) {
    return std::exchange(slot, std::nullopt);
  });
  if (!running) return false;
  running->shutdown.cancel();
  return true;
}

McpState::McpState(McpEndpointLimits limits)
    : limits_(limits), idle_signature_(core::async::watch_channel<std::uint64_t>(0).first) {}

}  // namespace varu::dev
