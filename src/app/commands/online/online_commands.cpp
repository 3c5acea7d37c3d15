/*
 * Answers what the page asks about multiplayer servers, and registers the whole online command
 * group. The ping and compatibility commands both learn the newest protocol first and ping through
 * the one pinger held by the `Online` state. Compatibility adds the protocols of the installed
 * instances, pings each distinct one once, and reads its suggested version off the newest
 * protocol's ping. A failed ping is part of a normal answer, while an unreadable instance list or
 * server file fails the command.
 */
#include "app/commands/online/online_commands.h"

#include <algorithm>
#include <set>
#include <vector>

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/dispatcher.h"
#include "app/commands/online/discover_commands.h"
#include "app/commands/online/feedback_commands.h"
#include "app/commands/online/presence_commands.h"
#include "app/commands/online/varu_account_commands.h"
#include "app/commands/online/varu_game_commands.h"
#include "app/play/online_state.h"
#include "content/content/mcrange.h"
#include "content/pack/definition.h"
#include "core/async/runtime.h"
#include "game/instance/instance_ops.h"
#include "game/meta/manifest_fetch.h"
#include "game/meta/protocol.h"
#include "game/servers/server_list.h"
#include "game/state/game.h"
#include "game/sync/server_list.h"
#include "online/ping/ping_result_json.h"
#include "online/ping/pinger.h"
#include "online/servers_dat.h"

namespace varu::app {

namespace {

using nlohmann::ordered_json;

game::NewestProtocol newest_protocol(game::Game& game) {
  return game::fetch_protocol_table(game.meta_state(), game::version_manifest_url());
}

// The pings of every protocol in `protocols`, all started at once.
std::map<std::int32_t, online::PingResult> ping_all(const std::shared_ptr<online::Pinger>& pinger,
                                                     const std::string& address,
                                                     const std::set<std::int32_t>& protocols) {
  // All tasks are started before the first is joined; joining inside the first loop would run the
  // pings one after another. The lambda copies the pinger, the address and the protocol, so a task
  // depends on no local of this function.
  std::vector<std::pair<std::int32_t, core::async::JoinHandle<online::PingResult>>> running;
  // Each task only waits for its ping's answer, a wait of the runtime's own
  // (a worker gets a stand-in meanwhile); the exchange has a thread of its own.
  for (std::int32_t p : protocols)
    running.emplace_back(p, core::async::spawn([pinger, address, p] { return online::ping_server(pinger, address, p); }));
  // Every protocol asked for gets an entry, be it an answer or a failure, so a caller may look one
  // up without a check.
  std::map<std::int32_t, online::PingResult> results;
  for (auto& [p, handle] : running) {
    // A ping ends by its own deadlines; a task that delivers nothing counts
    // as an answer that couldn't be read.
    auto r = handle.join(core::async::Until::forever());
    results.emplace(p, r ? std::move(*r) : online::failure_ping_result(address, online::PingFailure::InvalidResponse));
  }
  return results;
}

// The version an optimized instance for the server would be made for: the
// candidate, when the optimized content pack has a set for it.
std::optional<std::string> optimized_version(const std::optional<std::string>& candidate) {
  if (!candidate || !content::pack_set_for_version(content::optimized_pack_definition_2(), *candidate))
    return std::nullopt;
  return candidate;
}

}  // namespace

// A server usually answers with its own protocol whatever was announced, so being online is not
// enough. One that speaks 765 and is pinged with 767 answers 765, and is not accepted for 767.
bool accepts_protocol(const online::PingResult& r, std::int32_t protocol) {
  return r.online && r.version && r.version->protocol == protocol;
}

// Looks only at the ping that announced the newest protocol; the other results don't matter. With
// no such ping, no version in its answer or a protocol missing from the table, there is no
// candidate.
std::optional<std::string> compat_candidate(const std::map<std::int32_t, online::PingResult>& results,
                                            std::string_view newest, std::int32_t newest_protocol) {
  auto it = results.find(newest_protocol);
  if (it == results.end()) return std::nullopt;
  const online::PingResult& r = it->second;
  if (accepts_protocol(r, newest_protocol)) return std::string(newest);
  if (!r.version) return std::nullopt;
  // The first row with the protocol wins, so the order of the table decides which of several
  // versions is named: 767 gives "1.21.1".
  for (const auto& row : game::known_protocols())
    if (row.protocol == r.version->protocol) return std::string(row.version);
  return std::nullopt;
}

namespace {

struct AddressArgs {
  std::string address;
};
constexpr auto kAddressParams =
    core::json::param_list<AddressArgs>(core::json::required_param<&AddressArgs::address>("address"));

CommandOutput server_ping_command(CommandCall& call, const AddressArgs& args) {
  auto address = args.address;
  auto online = VARU_TRY(call.state<Online>());
  auto game = VARU_TRY(call.state<game::Game>());
  const auto newest = newest_protocol(*game);
  // The pinger answers the trimmed text; the page gets its own back.
  online::PingResult result = online::ping_server(online->pinger(), address, newest.protocol);
  result.address = address;
  return answer_json(online::ping_result_json(result));
}

// Decides per instance whether the server accepts the protocol of its game version, then names the
// version a new instance would need. The instance list is read before anything else, so an
// unreadable one ends the command before any ping.
CommandOutput server_compat_command(CommandCall& call, const AddressArgs& args) {
  auto address = args.address;
  auto online = VARU_TRY(call.state<Online>());
  auto game = VARU_TRY(call.state<game::Game>());
  auto instances = game::list(*game);
  if (!instances) return command_failed(instances.error());

  // A set, so that instances on the same version share one lookup: ten on 1.20.4 and one on 1.21.1
  // make two.
  std::set<std::string> versions;
  for (const auto& i : *instances) versions.insert(i.config.game_version);
  std::map<std::string, std::int32_t> protocol_of;
  // A version whose protocol can't be found gets no entry; its instance is then never listed as
  // compatible, and the command still goes on.
  for (const auto& v : versions)
    if (auto p = game::protocol_table_from_manifest(game->meta_state(), v)) protocol_of.emplace(v, *p);
  const auto newest = newest_protocol(*game);
  // The newest protocol is always pinged, even without instances, because the candidate is taken
  // from its answer. The set also merges it with an instance's protocol when the two are equal.
  std::set<std::int32_t> protocols{newest.protocol};
  for (const auto& [v, p] : protocol_of) protocols.insert(p);

  const auto results = ping_all(online->pinger(), address, protocols);
  game::CompatResult compat{address, false, {}, std::nullopt, std::nullopt};
  for (const auto& i : *instances) {
    // The lookup by `at` can't fail: each protocol in `protocol_of` was put into the set that was
    // pinged.
    auto p = protocol_of.find(i.config.game_version);
    if (p != protocol_of.end() && accepts_protocol(results.at(p->second), p->second)) compat.compatible.push_back(i.id);
  }
  // One answered ping is enough, so a server can be online with no compatible instance.
  compat.online = std::any_of(results.begin(), results.end(), [](const auto& r) { return r.second.online; });
  // The version a new instance for the server would be made for, and the
  // same when the optimized pack has a set for it.
  compat.game_version = compat_candidate(results, newest.version, newest.protocol);
  compat.optimized_version = optimized_version(compat.game_version);
  return answer_json(game::compat_result_json(compat));
}

// The configuration is loaded first because it helps decide which folder holds the list, the
// instance's own or the shared one.
CommandOutput instance_servers_command(CommandCall& call, const InstanceArgs& args) {
  auto id = args.instance_id;
  auto game = VARU_TRY(call.state<game::Game>());
  auto config = game::load(*game, id);
  if (!config) return command_failed(config.error());
  const core::Paths& paths = game->paths();
  auto dir = game::sync::instance_servers_dir(paths, id, *config);
  if (!dir) return command_failed(dir.error());
  auto entries = online::instance_servers_dat(*dir);
  if (!entries) return command_failed(entries.error());
  ordered_json out = ordered_json::array();
  for (const auto& e : *entries) {
    // Hidden entries are in the file but are no part of the answer.
    if (e.hidden) continue;
    // An icon that gives no data URL leaves the server in the list without one.
    out.push_back(game::instance_server_json({e.name, e.ip, e.icon ? online::icon_data_url(*e.icon) : std::nullopt}));
  }
  return answer_json(out);
}

}  // namespace

void register_online_commands(CommandTable& table) {
  table.add("server_ping", RunMode::Task, kAddressParams, server_ping_command);
  table.add("server_compat", RunMode::Task, kAddressParams, server_compat_command);
  table.add("instance_servers", RunMode::Task, kInstanceParams, instance_servers_command);
  add_presence_commands(table);
  add_feedback_commands(table);
  add_discover_commands(table);
  add_varu_account_commands(table);
  add_varu_game_commands(table);
}

}  // namespace varu::app
