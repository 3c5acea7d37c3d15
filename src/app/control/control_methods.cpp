/*
 * Answers the endpoint's calls by turning a tool's references into exact ids and then asking the
 * game and account services held in the app's state. A request is first read into its record; a
 * launch or a stop then settles on one instance, acts on it by id and builds its JSON answer from
 * what the services report afterwards. The services are looked up on each call: the status answers
 * without them, while a launch or a stop fails when the game state is absent. When asked to wait,
 * a call holds its caller until the game reports or the deadline passes.
 */
#include "app/control/control_methods.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "app/core_state.h"
#include "app/play/play_entry.h"
#include "auth/accounts.h"
#include "base/ascii.h"
#include "core/async/runtime.h"
#include "core/async/timer.h"
#include "core/json/params.h"
#include "core/json/record.h"
#include "core/sys.h"
#include "core/util/fs.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/launch/launch.h"
#include "game/state/game.h"

namespace varu::app {

namespace {

namespace json = core::json;
using core::async::Clock;

// The separator goes in only once the text holds something, so two ids give "gamma, delta" and an
// empty list gives an empty string.
std::string joined_ids(std::span<const InstanceRef> list) {
  std::string out;
  for (const auto& i : list) {
    if (!out.empty()) out += ", ";
    out += i.id;
  }
  return out;
}

std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Now plus `secs`, or nothing when that can't be represented.
std::optional<Clock::time_point> deadline_in(std::uint64_t secs) {
  const auto now = Clock::now();
  // The room left is counted in whole seconds and compared before adding, because `now + secs`
  // would overflow for a huge count such as 2^64 - 1. Callers take an empty result as no deadline
  // at all.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  if (secs >= static_cast<std::uint64_t>(room)) return std::nullopt;
  return now + std::chrono::seconds(secs);
}

// The caller keeps the returned shared pointer for its whole call, so the game state stays alive
// even during a long wait. An absent state becomes an error here, which spares the callers a null
// check.
core::Result<std::shared_ptr<game::Game>> game_state(desktop::App& app) {
  auto game = app.state().try_get<game::Game>();
  if (!game) return core::fail(core::CoreError::invalid_data("the launcher", "its game state isn't there yet"));
  return game;
}

// Every kind but offline is reported as "microsoft", so a new account kind needs its own name
// here.
json::ordered_json account_summary(const auth::AccountInfo& a) {
  return json::ordered_json{
      {"id", a.id}, {"kind", a.kind == auth::AccountKind::Offline ? "offline" : "microsoft"}, {"username", a.username}};
}

// The instances are listed anew for each request. A failure to list them is passed on as it is and
// doesn't turn into `instance_not_found`.
core::Result<InstanceRef> find_instance(const game::Game& game, std::string_view reference) {
  auto list = VARU_TRY(game::list(game));
  std::vector<InstanceRef> refs;
  refs.reserve(list.size());
  for (auto& s : list) refs.push_back({s.id, s.config.name});
  return control_match_instance(refs, reference);
}

}  // namespace

core::Result<InstanceRef> control_match_instance(std::span<const InstanceRef> list, std::string_view reference) {
  const std::string_view ref = base::trim_ascii_space(reference);
  // The ids of the whole list are tried before any name. With one instance whose id is "alpha" and
  // another named "alpha", the reference "alpha" gives the first; a single merged loop would let
  // the list's order decide.
  for (const auto& i : list)
    if (i.id == ref) return i;
  std::vector<InstanceRef> named;
  for (const auto& i : list)
    if (base::equal_ignoring_ascii_case(i.name, ref)) named.push_back(i);
  // Names may repeat, so a name counts only when it fits a single instance. Otherwise the caller
  // gets the matching ids to choose from, and nothing is launched or stopped on a guess.
  if (named.size() == 1) return named.front();
  if (named.empty())
    return core::fail(core::CoreError::area("instance_not_found", fmt::format("There's no instance \"{}\".", ref), {},
                                            "instances: " + joined_ids(list)));
  return core::fail(core::CoreError::area(
      "instance_ambiguous", fmt::format("Several instances are named \"{}\": use an id.", ref), {}, joined_ids(named)));
}

core::Result<std::string> control_find_account(std::span<const auth::AccountInfo> accounts, std::string_view reference) {
  // Either key may match, but the result is the account's id, which is what the launch options and
  // the account lookup take.
  for (const auto& a : accounts)
    if (a.id == reference || a.uuid == reference) return a.id;
  // The first match wins: user names that differ only in case give the earlier account, with no
  // ambiguity error as there is for instances.
  for (const auto& a : accounts)
    if (base::equal_ignoring_ascii_case(a.username, reference)) return a.id;
  return core::fail(
      core::CoreError::area("auth_account_not_found", fmt::format("There's no account \"{}\".", reference)));
}

core::Result<std::optional<game::launch::QuickPlay>> control_server_or_world(const std::optional<std::string>& server,
                                                                              const std::optional<std::string>& world) {
  // The views point into the caller's strings, and the one that is used is copied into its target
  // below. Blank text trims to nothing, so a server of "   " beside a world still gives the world.
  const std::string_view s = server ? base::trim_ascii_space(*server) : std::string_view();
  const std::string_view w = world ? base::trim_ascii_space(*world) : std::string_view();
  if (!s.empty() && !w.empty())
    return core::fail(core::CoreError::invalid_input("Give a server or a world, not both."));
  if (!s.empty()) return game::launch::QuickPlay(game::launch::QuickPlayMultiplayer{std::string(s)});
  if (!w.empty()) return game::launch::QuickPlay(game::launch::QuickPlaySingleplayer{std::string(w)});
  // A success that holds no target, which keeps "nothing asked for" apart from the failure above.
  return std::optional<game::launch::QuickPlay>();
}

json::ordered_json control_client_mcp(const std::filesystem::path& game_dir) {
  const auto path = game_dir / "config" / "steward" / "client-mcp.json";
  auto text = core::read_whole_file(path);
  if (!text) return nullptr;
  auto doc = json::Document::parse(*text);
  if (!doc) return nullptr;
  const json::Value root = doc->root();
  // Each member falls back to null on its own: when the root isn't an object, the key is missing
  // or the value can't be converted. A file holding `[1]` therefore still gives its path, with a
  // null state and url.
  auto member = [&](std::string_view key) -> json::ordered_json {
    if (!root.is_object()) return nullptr;
    auto v = root.find(key);
    if (!v) return nullptr;
    // An object inside the value that repeats a key keeps the last one and doesn't fail the
    // conversion.
    auto j = v->to_json(json::Duplicates::LastWins);
    return j ? json::ordered_json(*j) : json::ordered_json(nullptr);
  };
  // Members are picked by name, so whatever else the file holds stays out of the answer unless it
  // is added here.
  return json::ordered_json{{"file", path.string()}, {"state", member("state")}, {"url", member("url")}};
}

core::Result<LaunchRequest> read_launch_request(const json::Params& params) {
  return json::ParamReader(params).arguments(+[](const json::Value& v) -> json::Read<LaunchRequest> {
    LaunchRequest r;
    // The order of these fields is also the order of the array form: `["a", null, "w"]` sets the
    // instance and the world. Moving a field or inserting one in the middle changes what
    // positional calls mean.
    VARU_TRY_VOID(json::read_record(v, {.name = "LaunchRequest", .positional = true},
                                    {
                                        json::required("instance", r.instance),
                                        json::field("server", r.server),
                                        json::field("world", r.world),
                                        json::field("account", r.account),
                                        json::field("waitReady", r.wait_ready),
                                        json::field("timeoutSecs", r.timeout_secs),
                                    }));
    return r;
  });
}

core::Result<StopRequest> read_stop_request(const json::Params& params) {
  return json::ParamReader(params).arguments(+[](const json::Value& v) -> json::Read<StopRequest> {
    StopRequest r;
    // The record's own defaults stand for fields that aren't given, so an absent `wait` stays
    // true. As above, the order is that of the array form.
    VARU_TRY_VOID(json::read_record(v, {.name = "StopRequest", .positional = true},
                                    {
                                        json::required("instance", r.instance),
                                        json::field("wait", r.wait),
                                        json::field("timeoutSecs", r.timeout_secs),
                                    }));
    return r;
  });
}

core::Result<json::ordered_json> client_status(desktop::App& app) {
  // Stays null unless an active account is set and found in the list.
  json::ordered_json account = nullptr;
  if (auto accounts = app.state().try_get<auth::accounts::Accounts>()) {
    const auto view = auth::accounts::view(*accounts);
    if (view.active_id)
      for (const auto& a : view.accounts)
        if (a.id == *view.active_id) {
          account = account_summary(a);
          account["needsLogin"] = a.needs_login;
          break;
        }
  }
  json::ordered_json running = json::ordered_json::array();
  if (auto game = app.state().try_get<game::Game>()) {
    struct Entry {
      std::string id;
      std::optional<std::string> started_at;
      std::optional<std::uint32_t> pid;
      game::InstanceState state;
    };
    // Each game's values are copied once before sorting. A running game may change meanwhile, and
    // the sort needs comparisons that stay consistent from start to end.
    std::vector<Entry> entries;
    for (const auto& g : game->running_games())
      entries.push_back({g->instance_id(), g->started_at(), g->pid(), g->state()});
    // Start times are compared as text, which follows time as long as they share one fixed-width
    // UTC format. A game without a start time counts as "" and comes first; equal ones keep their
    // order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.started_at.value_or("") < b.started_at.value_or(""); });
    for (const auto& e : entries) {
      // A configuration that can't be loaded costs only the name, which is then empty; the game is
      // still listed.
      auto config = game::load(*game, e.id);
      const auto dir = game::instance_game_dir(game->paths(), e.id);
      running.push_back(json::ordered_json{
          {"gameDir", dir.string()},
          {"instance", e.id},
          {"name", config ? config->name : std::string()},
          {"pid", e.pid ? json::ordered_json(*e.pid) : json::ordered_json(nullptr)},
          {"startedAt", e.started_at ? json::ordered_json(*e.started_at) : json::ordered_json(nullptr)},
          {"state", game::instance_state_name(e.state)},
          {"stewardMcp", control_client_mcp(dir)},
      });
    }
  }
  return json::ordered_json{{"account", std::move(account)},
                            {"pid", static_cast<std::uint32_t>(::getpid())},
                            {"running", std::move(running)},
                            {"version", core::kLauncherVersion}};
}

core::Result<json::ordered_json> client_launch(desktop::App& app, const LaunchRequest& request) {
  auto game = VARU_TRY(game_state(app));
  const InstanceRef instance = VARU_TRY(find_instance(*game, request.instance));
  game::launch::LaunchOptions options;
  // The target and the account are settled, like the instance, before `play` is called, so a
  // refused request starts nothing.
  options.quick_play = VARU_TRY(control_server_or_world(request.server, request.world));

  auto accounts = app.state().try_get<auth::accounts::Accounts>();
  std::optional<std::string> chosen;
  const std::string_view given = request.account ? base::trim_ascii_space(*request.account) : std::string_view();
  if (!given.empty()) {
    // Without the account service the reference is looked up in an empty list and fails as not
    // found. The game is never started with some other account than the one named.
    const auto view = accounts ? auth::accounts::view(*accounts) : auth::AccountsView{};
    chosen = VARU_TRY(control_find_account(view.accounts, given));
    options.account_id = chosen;
  } else if (accounts) {
    // This id serves only the answer: `account_id` stays unset in the options, which leaves the
    // choice to the play pipeline.
    chosen = auth::accounts::active_id(*accounts);
  }
  json::ordered_json account = nullptr;
  if (chosen && accounts)
    if (auto info = auth::accounts::account_info(*accounts, *chosen)) account = account_summary(*info);

  auto play = app.state().try_get<PlayEntry>();
  if (!play) return core::fail(core::CoreError::invalid_data("the launcher", "its play pipeline isn't there yet"));
  // Taken before `play`, so `ms` covers both the start and any wait for readiness.
  const auto start = Clock::now();
  VARU_TRY_VOID(play->play(instance.id, options));

  // Null means not known. All three stay null if the game is no longer listed as running once
  // `play` returns. `ready` is also null when no wait was asked for, so false means a wait that
  // ended without the game being up.
  json::ordered_json pid = nullptr, started_at = nullptr, ready = nullptr;
  if (auto running = game->running_game(instance.id)) {
    if (auto p = running->pid()) pid = *p;
    if (auto s = running->started_at()) started_at = *s;
    if (request.wait_ready) {
      // A token cancelled at the deadline ends the wait as not up.
      core::async::CancelToken give_up;
      std::optional<core::async::TimerHandle> timer;
      // A timeout too large for the clock sets no timer, so no deadline ends that wait.
      if (auto deadline = deadline_in(request.timeout_secs.value_or(300))) {
        // A deadline that has already passed, as with a timeout of 0, cancels the token directly,
        // so the timer isn't given a zero or negative delay.
        if (*deadline <= Clock::now()) give_up.cancel();
        else
          timer = core::async::Runtime::current_or_global().after(*deadline - Clock::now(),
                                                                   [give_up]() mutable { give_up.cancel(); });
      }
      const game::launch::LaunchedGame launched{.started_at = {},
                                                .instance_id = instance.id,
                                                .up = running->subscribe_up(),
                                                .exit = running->subscribe_exit()};
      ready = game::launch::wait_exit(launched, give_up) == game::launch::StartOutcome::Up;
      // The wait can end long before the deadline, and the timer is then no longer wanted.
      if (timer) timer->cancel();
    }
  }
  return json::ordered_json{{"account", std::move(account)},
                            {"instance", instance.id},
                            {"ms", ms_since(start)},
                            {"name", instance.name},
                            {"pid", std::move(pid)},
                            {"ready", std::move(ready)},
                            {"running", game->is_busy(instance.id)},
                            {"startedAt", std::move(started_at)}};
}

core::Result<json::ordered_json> client_stop(desktop::App& app, const StopRequest& request) {
  auto game = VARU_TRY(game_state(app));
  const InstanceRef instance = VARU_TRY(find_instance(*game, request.instance));
  if (auto running = game->running_game(instance.id)) {
    const auto start = Clock::now();
    // Subscribed before the stop is requested, so that an exit following at once isn't missed.
    auto exit = running->subscribe_exit();
    game::launch::stop(*game, instance.id);
    json::ordered_json code = nullptr;
    if (request.wait) {
      const auto deadline = deadline_in(request.timeout_secs.value_or(60));
      // A timeout that can't be represented waits without a limit.
      const auto until = deadline ? core::async::Until(*deadline) : core::async::Until::forever();
      // Other updates of the channel keep the wait going; a closed channel
      // or the deadline ends it without a code.
      auto seen = exit.wait_for([](const game::RunningGame::ExitValue& v) { return v.has_value(); }, until);
      // Three things must hold in turn: the wait ended with a value, that value is an exit, and
      // the exit has a code. Otherwise `exitCode` stays null, as it does when no wait was asked
      // for.
      if (seen && *seen && (*seen)->code) code = *(*seen)->code;
    }
    // `stopped` is read at this moment. Without a wait, or after a timeout, false may only mean
    // that the game is still shutting down.
    return json::ordered_json{{"exitCode", std::move(code)},
                              {"instance", instance.id},
                              {"ms", ms_since(start)},
                              {"name", instance.name},
                              {"stopped", !game->is_busy(instance.id)},
                              {"wasRunning", true}};
  }
  using S = game::InstanceState;
  // No game is running, but an install or a launch may be under way. The state is read before the
  // stop, so `cancelled` says whether there was something to stop; for an idle instance it is
  // false and nothing is called.
  const S state = game->instance_state(instance.id);
  const bool active = state == S::Installing || state == S::Launching || state == S::Running || state == S::Stopping;
  if (active) game::launch::stop(*game, instance.id);
  return json::ordered_json{
      {"cancelled", active}, {"instance", instance.id}, {"name", instance.name}, {"wasRunning", false}};
}

}  // namespace varu::app
