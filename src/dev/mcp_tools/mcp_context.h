// What the bench MCP server works with: the endpoint's slot and sessions
// (`McpState`), and the one record its functions take (`McpContext`): the
// manager, the targets, the endpoint's state, the live shares and the task
// list and the bot tests. The dev
// host holds the record and hands it down; the connections keep it alive
// for as long as they are served.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/guarded.h"
#include "core/async/cancel_token.h"
#include "core/async/watch.h"
#include "core/task.h"
#include "dev/bots/run_shared.h"
#include "dev/manager/dev_manager.h"
#include "dev/mcp/mcp_info.h"
#include "dev/mcp/session_store.h"
#include "dev/mcp/transport.h"
#include "dev/share/share_registry.h"
#include "online/local_http/loopback_server.h"

namespace varu::dev {

class TargetsState;

class McpState {
 public:
  explicit McpState(McpEndpointLimits limits = {});
  McpState(const McpState&) = delete;
  McpState& operator=(const McpState&) = delete;

  // A running endpoint: its record, the token its start made, the server.
  struct Running {
    McpInfo info;
    core::async::CancelToken shutdown;
    std::shared_ptr<online::local_http::LoopbackServer> server;
    core::async::CancelCallback stop_accepting;
  };
  base::Guarded<std::optional<Running>>& slot() { return slot_; }
  base::Mutex& start_lock() { return start_lock_; }

  // Kept across stops and starts of the endpoint.
  const std::shared_ptr<McpSessionStore>& sessions() const { return sessions_; }
  const McpEndpointLimits& limits() const { return limits_; }

  // Where the command-line tool is (tests give their own).
  std::function<std::optional<std::filesystem::path>()> cli_path;

  // The tools signature and the open-stream count while no targets state
  // is given: nothing ever changes the signature.
  core::async::WatchReceiver<std::uint64_t> idle_signature() const { return idle_signature_.subscribe(); }
  const std::shared_ptr<std::atomic<std::size_t>>& idle_streams() const { return idle_streams_; }

 private:
  McpEndpointLimits limits_;
  std::shared_ptr<McpSessionStore> sessions_ = std::make_shared<McpSessionStore>();
  base::Guarded<std::optional<Running>> slot_;
  base::Mutex start_lock_;
  core::async::WatchSender<std::uint64_t> idle_signature_;
  std::shared_ptr<std::atomic<std::size_t>> idle_streams_ = std::make_shared<std::atomic<std::size_t>>(0);
};

struct McpContext {
  std::shared_ptr<DevManager> manager;
  std::shared_ptr<core::TaskList> tasks;
  std::shared_ptr<McpState> mcp;
  // None until the targets are served: no Steward tools, no targets.
  std::shared_ptr<TargetsState> targets;
  // The host's live shares; none: no share is listed.
  std::shared_ptr<Shares> shares;
  // The host's bot tests: its start lock and the runs in memory.
  std::shared_ptr<BotTests> bot_tests;
};
using SharedMcpContext = std::shared_ptr<const McpContext>;

}  // namespace varu::dev
