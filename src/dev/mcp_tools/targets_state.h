// The Steward targets an agent reaches through the bench MCP (dev servers,
// test clients, the user's running games) and the state the dev host keeps
// for them: the discovery lock, the last snapshot, each target's cached tool
// list, the watchers that follow tool changes, the Steward endpoints shared
// by url and token, the published tools signature and the count of agents'
// open event streams.
//
// The dev manager handed to the functions of this folder must outlive the
// state: the state's end cancels its watchers and waits for its own tasks.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/guarded.h"
#include "core/async/cancel_token.h"
#include "core/async/clock.h"
#include "core/async/mutex.h"
#include "core/async/watch.h"

namespace varu::dev {

class StewardSessions;

enum class TargetKind { Server, Client };
enum class TargetOrigin { Server, TestClient, Game };

// One reachable Steward MCP.
struct Target {
  std::string id;
  std::string name;
  TargetKind kind = TargetKind::Server;
  TargetOrigin origin = TargetOrigin::Server;
  std::string url;  // empty for a game whose Steward MCP is closed
  std::optional<std::string> version;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> state;
  std::string found;  // "mcp.json", "config", "external", "test_client", "client-mcp.json", "instance"
  std::uint64_t tools = 0;
  std::optional<std::string> error;  // set: the target can't be used, and why
  std::string token;                 // never shown
  std::string key;                   // names one run of the endpoint; never shown
};

// One Steward tool as the targets offer it, merged under its name.
struct StewardTool {
  std::vector<std::string> targets;  // ids of the offering targets, ascending
  nlohmann::ordered_json tool;       // the definition of the newest Steward
  std::string param;                 // "target", or "steward_target" when the tool has its own `target`
};

struct StewardTools {
  std::map<std::string, StewardTool> tools;  // by name, ascending byte order
  std::uint64_t signature = 0;
};

// The result of one discovery; never changed once made.
struct TargetSnapshot {
  std::vector<Target> targets;
  StewardTools tools;
};
using SharedSnapshot = std::shared_ptr<const TargetSnapshot>;
using ToolList = std::shared_ptr<const std::vector<nlohmann::ordered_json>>;

using Instant = core::async::Clock::time_point;

// A target's tools as last listed.
struct ToolListEntry {
  std::string key;  // the endpoint key they were listed under
  Instant first{};  // the first listing under that key
  Instant listed{};
  ToolList tools;
  bool changed = false;  // a change was announced since the listing
};

// The waits of discovery; tests shorten them.
struct TargetsLimits {
  std::chrono::milliseconds listing{5'000};        // one target's tools/list
  std::chrono::milliseconds control_call{1'500};   // the launcher's client_status
  std::chrono::milliseconds refresh{3'000};        // the refresher's period
  std::chrono::milliseconds retry_first{2'000};    // a watcher's delay after a clean end
  std::chrono::milliseconds retry_most{30'000};    // the longest delay after failures
};

class TargetsState {
 public:
  explicit TargetsState(TargetsLimits limits = {});
  // Cancels every watcher and waits for the tasks this state spawned.
  ~TargetsState();
  TargetsState(const TargetsState&) = delete;
  TargetsState& operator=(const TargetsState&) = delete;

  const TargetsLimits& limits() const { return limits_; }

  // Serialises discoveries, waiters served in arrival order.
  core::async::Mutex<std::monostate>& discovery_lock() { return discovery_; }

  struct CachedSnapshot {
    Instant taken{};
    SharedSnapshot snapshot;
  };
  base::Guarded<std::optional<CachedSnapshot>>& snapshot_cache() { return snapshot_; }
  base::Guarded<std::map<std::string, ToolListEntry, std::less<>>>& tools_cache() { return tools_; }

  struct Watcher {
    std::string key;
    core::async::CancelToken token;
  };
  base::Guarded<std::map<std::string, Watcher, std::less<>>>& watchers() { return watchers_; }

  // The endpoint shared by every target with this url and token.
  std::shared_ptr<StewardSessions> endpoint(const std::string& url, const std::string& token, const std::string& kind);

  // The signature of the merged Steward tools (0 before any listing); the
  // agents' event streams follow it.
  core::async::WatchReceiver<std::uint64_t> watch_signature() const { return signature_.subscribe(); }
  std::uint64_t signature() const;
  // Stores the value and wakes the followers, only when it changed.
  bool publish_signature(std::uint64_t value);

  // The agents' open event streams.
  std::atomic<std::size_t>& open_streams() { return open_streams_; }

  // Cancelled when the state goes.
  const core::async::CancelToken& closing() const { return closing_; }
  // Spawns `job` on the runtime (on its blocking pool when `blocking`: for a
  // job that blocks its thread) as a task the state's end waits for.
  void spawn_task(std::function<void()> job, bool blocking = false);

 private:
  const TargetsLimits limits_;
  core::async::Mutex<std::monostate> discovery_;
  base::Guarded<std::optional<CachedSnapshot>> snapshot_;
  base::Guarded<std::map<std::string, ToolListEntry, std::less<>>> tools_;
  base::Guarded<std::map<std::string, Watcher, std::less<>>> watchers_;
  base::Guarded<std::map<std::string, std::shared_ptr<StewardSessions>, std::less<>>> endpoints_;
  mutable std::mutex signature_lock_;
  std::uint64_t signature_value_ = 0;
  core::async::WatchSender<std::uint64_t> signature_;
  std::atomic<std::size_t> open_streams_{0};
  core::async::CancelToken closing_;
  std::mutex tasks_lock_;
  std::condition_variable tasks_done_;
  std::size_t tasks_ = 0;
};

}  // namespace varu::dev
