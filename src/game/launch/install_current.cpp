/*
 * Decides whether a launch can use the installed files as they are or must update them first. The
 * installed game is prepared, the upstream checks compare it, and their outcome picks the path:
 * launch it, launch it after confirming the required security fixes, or run the install task, wait
 * for its end and prepare again. The record prepared first is kept through the update, since a
 * failed one falls back to it. The first overload only supplies the task start; the second holds
 * the steps.
 */
#include "game/launch/install_current.h"

#include <fmt/format.h>

#include "core/log.h"
#include "game/install/install_task.h"
#include "game/instance/instance_ops.h"
#include "game/security/security_eval.h"
#include "game/security/security_swaps.h"
#include "game/state/task_outcome.h"

namespace varu::game::launch {

namespace {

constexpr std::string_view kTarget = "varu_game::install";

void log_with_instance(core::log::Level level, std::string_view id, const std::string& message) {
  if (core::log::enabled(level, kTarget)) core::log::write(level, kTarget, message, {{"instance", std::string(id)}});
}

// The failure text of a failed update: its message and its detail, without
// saying the same thing twice.
std::string failure_text(const core::CoreError& error) {
  // With the message `Setup failed.` and the detail `exit 1` the result is `Setup failed. (exit
  // 1)`; when one text contains the other, the containing one stands alone.
  const std::string message = error_display(error);
  const auto detail = core::error_detail(error);
  if (!detail || detail->empty()) return message;
  if (detail->find(message) != std::string::npos) return *detail;
  if (message.find(*detail) != std::string::npos) return message;
  return fmt::format("{} ({})", message, *detail);
}

// The library swaps the rules would still make on the prepared version, for
// `required_fixes`; the install's own swap step unless the caller gives one.
LibrarySwaps swaps_of(const PrelaunchContext& ctx, const PreparedGame& prepared) {
  // The lambda holds its own copies of the swap function and the version, so it doesn't depend on
  // `ctx` or `prepared` staying alive. The libraries are copied again on each call, because the
  // captured version is const here and the swap step works on a list of its own.
  return [swaps = ctx.swaps, version = prepared.version](std::span<const SecurityRule* const> rules) {
    if (swaps) return swaps(version, rules);
    std::vector<Library> libraries = version.libraries;
    return apply_security_libraries(libraries, rules);
  };
}

// Waits for the started install task's own outcome.
core::Status wait_for_update(StartedInstanceTask& started) {
  // A task without an outcome has nothing to wait for and counts as a success, so the caller goes
  // on to prepare again.
  if (!started.entry.outcome) return {};
  auto& rx = *started.entry.outcome;
  auto ended = rx.wait_for([](const TaskOutcome& o) { return o.kind != TaskOutcome::Kind::Running; },
                           core::async::Until::forever());
  if (!ended) return outcome_status(rx.borrow());
  return outcome_status(*ended);
}

}  // namespace

core::Result<std::optional<ReadyGame>> ensure_install_current(const PrelaunchContext& ctx,
                                                              std::shared_ptr<const InstallServices> install,
                                                              std::string_view instance_id, const InstanceConfig& config) {
  return ensure_install_current(ctx, instance_id, config,
                                [&](const std::string& id, core::Phrase title) {
                                  return start_keyed_task(ctx.game, install, id, false, std::move(title));
                                });
}

core::Result<std::optional<ReadyGame>> ensure_install_current(const PrelaunchContext& ctx, std::string_view instance_id,
                                                              const InstanceConfig& config,
                                                              const StartUpdate& start_update) {
  using Out = std::optional<ReadyGame>;
  Game& game = *ctx.game;
  auto first = VARU_TRY(prepare_installed_game(game, *ctx.probes, instance_id, config));
  if (!first) return Out{};

  const UpdateOutcome outcome = run_upstream_checks(ctx, config, *first);
  switch (outcome.kind) {
    case UpdateOutcome::Kind::Current:
      return Out{ReadyGame{std::move(*first), false}};
    case UpdateOutcome::Kind::Unchecked:
      // Comes before the warning and the return: a missing required fix ends the function here
      // with an error, and no launch is logged.
      VARU_TRY_VOID(required_fixes(game, config, first->stamp.security, swaps_of(ctx, *first), outcome.text));
      log_with_instance(core::log::Level::Warn, instance_id,
                        fmt::format("launching the installed files unchecked: {}", outcome.text));
      return Out{ReadyGame{std::move(*first), false}};
    case UpdateOutcome::Kind::Changed:
      break;
  }

  log_with_instance(core::log::Level::Info, instance_id,
                    fmt::format("changed upstream, updating before the launch: {}", outcome.text));
  const std::string id(instance_id);
  const std::string& name = config.name.empty() ? id : config.name;
  StartedInstanceTask started =
      start_update(id, core::Phrase{"updateGame", {{"name", name}}, fmt::format("Updating {}", name)});
  auto updated = wait_for_update(started);
  if (!updated) {
    // A cancelled update ends the launch too; falling back to the installed files would start the
    // game despite the cancellation.
    if (updated.error().is_cancelled()) return core::fail(std::move(updated).error());
    const std::string reason = failure_text(updated.error());
    VARU_TRY_VOID(required_fixes(game, config, first->stamp.security, swaps_of(ctx, *first), reason));
    log_with_instance(core::log::Level::Warn, instance_id,
                      fmt::format("the update failed, launching the installed files: {}", reason));
    return Out{ReadyGame{std::move(*first), false}};
  }
  // The config is loaded again, so the second preparation goes by what is stored after the update,
  // not by the caller's copy from before it.
  const InstanceConfig reloaded = VARU_TRY(load(game, instance_id));
  auto second = VARU_TRY(prepare_installed_game(game, *ctx.probes, instance_id, reloaded));
  // Not installed is an error at this point, unlike after the first preparation: an empty result
  // would send the caller to install again right after an update that reported success.
  if (!second)
    return core::fail(
        core::CoreError::area("install_incomplete", "The game files are incomplete. Use Repair on this instance."));
  return Out{ReadyGame{std::move(*second), true}};
}

}  // namespace varu::game::launch
