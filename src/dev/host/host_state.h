// What the dev host shares with its HTTP server, its method calls and its
// background tasks, made once at start-up and kept alive by shared
// ownership: the host's record, the dev server manager, the task registry,
// the sending side of the event channel, the open event streams, the
// shutdown token, the published server list, the stop-servers flag, the
// running shares, the bot tests and the bench MCP server's context.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "core/async/cancel_token.h"
#include "core/async/task_set.h"
#include "dev/host/host_event.h"
#include "dev/host/host_info.h"
#include "dev/host/open_streams.h"

namespace varu::core {
class TaskList;  // core/task.h
}  // namespace varu::core

namespace varu::dev {

class BotTests;          // dev/bots/run_shared.h
class DevManager;        // dev/manager/dev_manager.h
struct McpContext;       // dev/mcp_tools/mcp_context.h
struct ServerListState;  // dev/host/server_list.h
struct Shares;           // dev/share/share_registry.h

struct HostState {
  // With an empty share registry and no bot test run yet.
  HostState();

  HostInfo info;
  std::shared_ptr<DevManager> manager;
  std::shared_ptr<core::TaskList> tasks;
  // Every event stream subscribes to it.
  HostEventSender events{kHostEventCapacity};
  // The event streams open now: the shut-down waits for them to end.
  OpenStreams streams;
  // Cancelled once to stop the host: its routine, the HTTP server and the
  // background tasks watch it.
  core::async::CancelToken shutdown;
  // Set by the host's routine before it serves: the event streams end on it
  // instead of on `shutdown`, so the shut-down's own events (the shares'
  // `off`) still reach them; it is cancelled once those are out.
  std::optional<core::async::CancelToken> streams_end;
  // Set by `dev_host_shutdown`: the shut-down stops the host's servers too.
  std::atomic<bool> stop_servers{false};
  std::shared_ptr<ServerListState> server_list;
  std::shared_ptr<Shares> shares;
  // The bot tests' start lock and the runs kept in memory.
  std::shared_ptr<BotTests> bot_tests;
  // The bench MCP server's context: the endpoint, its sessions, the targets.
  std::shared_ptr<McpContext> mcp;
  // The host's own short background tasks (the runtime removal, the
  // shutdown call's delay): the shut-down waits for each to end.
  core::async::TaskSet<void> background;
};

}  // namespace varu::dev
