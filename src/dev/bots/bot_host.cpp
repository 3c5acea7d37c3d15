/*
 * Carries out the bot host by passing each call on to the bench's free functions with the dev
 * manager, its test clients or its home folder. Its own work is the translation around a spawn: a
 * batch request becomes a spawn request carrying the owner, and the outcome becomes started and
 * failed bots. Manager, caller, owner and spawn function are set once at construction and shared
 * by the calls. The manager pointer is dereferenced unchecked, so it must not be null.
 */
#include "dev/bots/bot_host.h"

#include <utility>

#include "core/util/split.h"
#include "dev/bots/bot_reach.h"
#include "dev/bots/bot_stop.h"
#include "dev/bots/bot_texts.h"
#include "dev/clients/headless_clients.h"
#include "dev/manager/dev_manager.h"
#include "dev/spawn/spawn_clients.h"

namespace varu::dev {

std::string unspawned_reason(const ClientFailure& failure) {
  const std::string text = error_text(core::CoreError::area(failure.code, failure.message, {}, failure.detail));
  for (std::string_view line : core::split_lines(text))
    if (!line.empty()) return shorten_text(line, kFailureLineLimit);
  // Reached when the error text has no non-empty line; the bot still counts as failed, with an
  // empty reason.
  return std::string();
}

BenchBotHost::BenchBotHost(std::shared_ptr<DevManager> manager, ClientCaller caller, std::string owner,
                           SpawnClients spawn)
    : manager_(std::move(manager)), caller_(std::move(caller)), owner_(std::move(owner)), spawn_(std::move(spawn)) {
  // Calling an empty `std::function` throws, so the default goes in here and `spawn_bots` needs no
  // check.
  if (!spawn_) spawn_ = [](DevManager& m, const SpawnRequest& r) { return spawn_test_clients(m, r); };
}

core::Result<BotSpawn> BenchBotHost::spawn_bots(const BotSpawnRequest& request) {
  SpawnRequest spawn;
  spawn.target = request.server;
  spawn.names = request.names;
  spawn.timeout_secs = request.join_timeout_s;
  spawn.packs = request.packs;
  spawn.heap_mb = request.heap_mb;
  spawn.owner = owner_;
  // An error here ends the call with no bots reported; single clients that failed come inside a
  // good outcome and end up in `failed`.
  SpawnOutcome outcome = VARU_TRY(spawn_(*manager_, spawn));
  BotSpawn out;
  for (const ClientInfo& c : outcome.clients)
    out.started.push_back({.name = c.name, .client_id = c.id, .join_ms = c.launch_ms});
  for (const ClientFailure& f : outcome.failed) out.failed.push_back({.name = f.name, .reason = unspawned_reason(f)});
  return out;
}

core::Result<nlohmann::ordered_json> BenchBotHost::call_bot_tool(std::string_view client_id, std::string_view tool,
                                                                 const nlohmann::ordered_json& arguments,
                                                                 std::chrono::milliseconds limit) {
  return bench_client_call(manager_->test_clients(), client_id, tool, arguments, limit, caller_);
}

std::vector<BenchClient> BenchBotHost::list_bot_clients() { return bench_client_list(manager_->test_clients()); }

void BenchBotHost::stop_bot(std::string_view client_id) {
  stop_bot_client(manager_->test_clients(), std::string(client_id))->run();
}

std::vector<ServerStats> BenchBotHost::server_samples(std::string_view server, std::uint64_t after_ms) {
  return bot_server_samples(*manager_, server, after_ms);
}

std::optional<std::string> BenchBotHost::bot_latest_log(std::string_view client_id) {
  // `dev::` is needed: unqualified, the name would find this one-argument member and not compile.
  return dev::bot_latest_log(manager_->dev_home(), client_id);
}

}  // namespace varu::dev
