/*
 * Turns changed setting keys into a plan of setups and restarts, carries that plan out and writes
 * plans, steps and results as JSON. Both entry points at the end sync the registry, pick the
 * workspace and build the plan; the applying one passes it straight on to
 * `apply_settings_changes`. Which servers run is looked up while planning, and the apply follows
 * the plan's lists without checking again. The workspace state supplies the pending keys when the
 * caller gives none, and the apply updates it last.
 */
#include "dev/workspace/settings_apply.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <set>
#include <variant>

#include "core/command_error.h"
#include "core/ignore.h"
#include "core/util/glob.h"
#include "dev/manager/lifecycle.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/resume.h"
#include "dev/manifest/manifest_lookups.h"
#include "dev/manifest/setting_specs.h"
#include "dev/workspace/action_runs.h"
#include "dev/workspace/profiles.h"
#include "dev/workspace/workspace_registry.h"
#include "dev/workspace/workspace_state.h"

namespace varu::dev {

using nlohmann::ordered_json;

namespace {

// How many of a failed setup's last output lines its step's error shows.
constexpr std::size_t kSetupErrorLines = 5;

// With `setup_only` just the Setup keys count; otherwise Start and Setup keys both do, so a setup
// key also asks for a restart. Keys that apply in neither way never count.
bool needs(const std::vector<const SettingSpec*>& specs, std::string_view name, bool setup_only) {
  return std::ranges::any_of(specs, [&](const SettingSpec* s) {
    const bool applies = setup_only ? s->applies == SettingApplies::Setup
                                    : s->applies == SettingApplies::Start || s->applies == SettingApplies::Setup;
    return applies && setting_affects_server(*s, name);
  });
}

// Whole milliseconds, rounded down, and held at 0 or more before the cast to unsigned.
std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

// "exit code Some(3): a | b | c": the status, then the newest lines.
std::string failed_setup_text(const ActionResult& run) {
  const std::string code = run.exit_code ? fmt::format("Some({})", *run.exit_code) : std::string("None");
  const auto& out = run.output;
  const std::size_t from = out.size() > kSetupErrorLines ? out.size() - kSetupErrorLines : 0;
  const std::vector<std::string> tail(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
  return fmt::format("exit code {}: {}", code, fmt::join(tail, " | "));
}

}  // namespace

ordered_json settings_plan_json(const SettingsPlan& plan) {
  ordered_json o = ordered_json::object();
  o["workspace"] = plan.workspace;
  o["keys"] = plan.keys;
  // Without an action the member is left out, not written as null.
  if (plan.setup_action) o["setupAction"] = *plan.setup_action;
  o["setup"] = plan.setup;
  o["restart"] = plan.restart;
  o["later"] = plan.later;
  return o;
}

ordered_json settings_apply_step_json(const SettingsApplyStep& step) {
  ordered_json o = ordered_json::object();
  o["server"] = step.server;
  o["step"] = step.step;
  // The presence of an error decides, so even an empty error text makes the step not ok.
  o["ok"] = !step.error.has_value();
  if (step.error) o["error"] = *step.error;
  o["ms"] = step.ms;
  return o;
}

ordered_json settings_apply_result_json(const SettingsApplyResult& result) {
  ordered_json o = ordered_json::object();
  o["plan"] = settings_plan_json(result.plan);
  ordered_json steps = ordered_json::array();
  for (const auto& s : result.steps) steps.push_back(settings_apply_step_json(s));
  o["steps"] = std::move(steps);
  o["ok"] = result.ok;
  return o;
}

bool setting_affects_server(const SettingSpec& spec, std::string_view name) {
  if (spec.affects.empty()) return true;
  return std::ranges::any_of(spec.affects, [&](const std::string& entry) {
    if (entry == name) return true;
    auto pattern = core::GlobPattern::compile(entry);
    return pattern && pattern->matches(name);
  });
}

// An unregistered id also gives none. The link's `server_id` is the name used inside the
// workspace, not the registry's id.
std::optional<std::string> workspace_name_of_server(const DevManager& manager, std::string_view server_id) {
  auto entry = find_dev_server(manager, server_id);
  if (!entry) return std::nullopt;
  auto link = (*entry)->link();
  if (!link) return std::nullopt;
  return link->server_id;
}

core::Result<SettingsPlan> plan_settings_apply(DevManager& manager, const LoadedWorkspace& workspace,
                                               const std::vector<std::string>& keys) {
  std::vector<const SettingSpec*> specs;
  // The first unknown key ends the planning with its error, before any server is looked at.
  for (const auto& key : keys) specs.push_back(VARU_TRY(find_setting(workspace, key)));
  const auto action = setup_action_name(workspace.manifest);
  SettingsPlan plan{.workspace = workspace.id, .keys = keys, .setup_action = {}, .setup = {}, .restart = {}, .later = {}};
  if (!specs.empty()) {
    for (const auto& [id, name] : workspace_server_names(manager, workspace.id)) {
      // Without a setup action this stays false, yet a Setup key still makes `affected` true, so a
      // running server is restarted without a setup.
      const bool setup = action && needs(specs, name, true);
      const bool affected = needs(specs, name, false);
      auto entry = find_dev_server(manager, id);
      // A server missing from the registry counts as stopped.
      const bool running = entry && !std::holds_alternative<CurrentNone>(current_run(manager, **entry));
      // With a Setup key for game (running) and lobby (stopped), game goes into `setup` and
      // `restart`, lobby into `later`. A stopped server touched only by Start keys goes into no
      // list.
      if (running && setup) {
        plan.setup.push_back(id);
        plan.restart.push_back(id);
      } else if (running && affected) {
        plan.restart.push_back(id);
      } else if (!running && setup) {
        plan.later.push_back(id);
      }
    }
  }
  // The apply walks these lists as they stand, and backwards for the stops, so the order has to be
  // settled here.
  plan.setup = order_servers_for_start(manager, plan.setup);
  plan.restart = order_servers_for_start(manager, plan.restart);
  plan.later = order_servers_for_start(manager, plan.later);
  if (!plan.setup.empty() || !plan.later.empty()) plan.setup_action = action;
  return plan;
}

SettingsApplyResult apply_settings_changes(DevManager& manager, const LoadedWorkspace& workspace,
                                           const SettingsPlan& plan) {
  SettingsApplyResult result{.plan = plan, .steps = {}, .ok = true};
  // Shared by all three passes: a failed setup keeps a server from being stopped, a failed stop
  // keeps it from being started.
  std::set<std::string> failed;
  auto record = [&](const std::string& server, const char* step, std::optional<std::string> error,
                    std::chrono::steady_clock::time_point start) {
    // Tested before the move below, which empties the error's text into the step.
    if (error) {
      failed.insert(server);
      result.ok = false;
    }
    result.steps.push_back({.server = server, .step = step, .error = std::move(error), .ms = ms_since(start)});
  };

  if (plan.setup_action) {
    // Setups run before any stop, so a server whose setup fails is left running as it was. The
    // remaining servers still get their turn.
    for (const auto& id : plan.setup) {
      const auto start = std::chrono::steady_clock::now();
      const auto name = workspace_name_of_server(manager, id);
      auto run = run_workspace_action(manager, workspace, *plan.setup_action, {}, name, std::nullopt);
      std::optional<std::string> error;
      // Two kinds of failure: the action couldn't be run at all, or it ran and ended badly, where
      // its last output lines explain more.
      if (!run) {
        error = core::error_user_message(run.error());
      } else if (!run->ok) {
        error = failed_setup_text(*run);
      }
      record(id, "setup", std::move(error), start);
    }
  }

  std::vector<std::string> restart;
  for (const auto& id : plan.restart)
    if (!failed.contains(id)) restart.push_back(id);
  // All stops come before the first start. For game, lobby, proxy the stops go proxy, lobby, game
  // and the starts game, lobby, proxy.
  for (auto it = restart.rbegin(); it != restart.rend(); ++it) {
    const auto start = std::chrono::steady_clock::now();
    auto stopped = stop_server(manager, *it, std::nullopt, /*forget=*/false);
    record(*it, "stop", stopped ? std::nullopt : std::optional(core::error_user_message(stopped.error())), start);
  }
  for (const auto& id : restart) {
    // Only a failed stop can matter here, since failed setups were already filtered out.
    if (failed.contains(id)) continue;
    const auto start = std::chrono::steady_clock::now();
    auto started = start_server_with_backends(manager, id, StartOptions{});
    std::optional<std::string> error;
    if (!started) {
      error = core::error_user_message(started.error());
      if (auto detail = core::error_detail(started.error())) *error += fmt::format(" ({})", *detail);
    }
    record(id, "start", std::move(error), start);
  }

  std::vector<std::string> later;
  // The plan holds registry ids but the owed setups are kept by workspace name. A server that has
  // lost its link is dropped.
  for (const auto& id : plan.later)
    if (auto name = workspace_name_of_server(manager, id)) later.push_back(std::move(*name));
  // Marked even when a step failed, because these stopped servers owe the setup either way. A
  // failed write doesn't change `ok`.
  if (!later.empty()) core::ignore(mark_setup_pending(manager, workspace.id, later), "the owed setup stays unmarked");
  // Only the plan's keys are cleared: with MOTD and ODD pending, applying MOTD leaves ODD. A plan
  // without steps is ok too, so its keys are cleared.
  if (result.ok)
    core::ignore(clear_settings_pending(manager, workspace.id, plan.keys), "the keys stay pending in the file");
  return result;
}

core::Result<SettingsPlan> workspace_settings_plan(DevManager& manager, const std::optional<std::string>& workspace_id,
                                                   const std::optional<std::vector<std::string>>& keys) {
  sync_servers(manager, false);
  const WorkspaceHandle workspace = VARU_TRY(pick_workspace(manager, workspace_id));
  // An empty list given by the caller plans nothing; only a missing one falls back to the pending
  // keys.
  const auto planned = keys ? *keys : read_workspace_state(manager, workspace->id).pending;
  return plan_settings_apply(manager, *workspace, planned);
}

// An error means that no plan could be made and no step ran. Steps that fail still give a result,
// with `ok` false.
core::Result<SettingsApplyResult> apply_workspace_settings(DevManager& manager,
                                                           const std::optional<std::string>& workspace_id,
                                                           const std::optional<std::vector<std::string>>& keys) {
  sync_servers(manager, false);
  const WorkspaceHandle workspace = VARU_TRY(pick_workspace(manager, workspace_id));
  const auto planned = keys ? *keys : read_workspace_state(manager, workspace->id).pending;
  const SettingsPlan plan = VARU_TRY(plan_settings_apply(manager, *workspace, planned));
  return apply_settings_changes(manager, *workspace, plan);
}

}  // namespace varu::dev
