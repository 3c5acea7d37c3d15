// How a bot-test run reaches its bots and the dev server: the bots spawned
// as test clients owned by the run's agent session, their Steward tools
// called in that session, the test clients listed and stopped, the server's
// statistics samples and a bot's latest game log. The runner sees only this
// interface; `BenchBotHost` is the one over the bench.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/clients/client_tools.h"
#include "dev/machine/stats.h"
#include "dev/manager/dev_manager.h"
#include "dev/spawn/spawn_records.h"

namespace varu::dev {

// One batch of bots to spawn.
struct BotSpawnRequest {
  std::string server;
  std::vector<std::string> names;
  std::optional<std::uint64_t> join_timeout_s;
  std::string packs;
  std::optional<std::uint32_t> heap_mb;
};

struct SpawnedBot {
  std::string name;
  std::string client_id;
  std::optional<std::uint64_t> join_ms;
};
struct UnspawnedBot {
  std::string name;
  std::string reason;  // one line
};
struct BotSpawn {
  std::vector<SpawnedBot> started;
  std::vector<UnspawnedBot> failed;
};

class BotHost {
 public:
  virtual ~BotHost() = default;
  // Spawns the batch; the bots that got in game and the names that didn't.
  virtual core::Result<BotSpawn> spawn_bots(const BotSpawnRequest& request) = 0;
  // One Steward tool call on a bot's client, bounded by `limit`.
  virtual core::Result<nlohmann::ordered_json> call_bot_tool(std::string_view client_id, std::string_view tool,
                                                             const nlohmann::ordered_json& arguments,
                                                             std::chrono::milliseconds limit) = 0;
  // Every current test client with its newest figures.
  virtual std::vector<BenchClient> list_bot_clients() = 0;
  // Stops the client; a failure is logged and otherwise ignored.
  virtual void stop_bot(std::string_view client_id) = 0;
  // The server's samples taken after `after_ms` (Unix ms), oldest first;
  // none for an unknown server.
  virtual std::vector<ServerStats> server_samples(std::string_view server, std::uint64_t after_ms) = 0;
  // The last disconnect lines of the bot's latest game log, if any.
  virtual std::optional<std::string> bot_latest_log(std::string_view client_id) = 0;
};

// The spawn of test clients the bench host uses (`spawn_test_clients`
// unless given otherwise).
using SpawnClients = std::function<core::Result<SpawnOutcome>(DevManager&, const SpawnRequest&)>;

// The reason a bot of a spawn didn't get in game: the first non-empty line
// of the failure's error text, cut to 200 bytes.
std::string unspawned_reason(const ClientFailure& failure);

// The bot host over the bench: spawns go to `spawn` with the scenario's
// server as target and `owner` as the clients' owner; tool calls go in the
// caller's session.
class BenchBotHost final : public BotHost {
 public:
  BenchBotHost(std::shared_ptr<DevManager> manager, ClientCaller caller, std::string owner, SpawnClients spawn = {});

  core::Result<BotSpawn> spawn_bots(const BotSpawnRequest& request) override;
  core::Result<nlohmann::ordered_json> call_bot_tool(std::string_view client_id, std::string_view tool,
                                                     const nlohmann::ordered_json& arguments,
                                                     std::chrono::milliseconds limit) override;
  std::vector<BenchClient> list_bot_clients() override;
  void stop_bot(std::string_view client_id) override;
  std::vector<ServerStats> server_samples(std::string_view server, std::uint64_t after_ms) override;
  std::optional<std::string> bot_latest_log(std::string_view client_id) override;

 private:
  std::shared_ptr<DevManager> manager_;
  ClientCaller caller_;
  std::string owner_;
  SpawnClients spawn_;
};

}  // namespace varu::dev
