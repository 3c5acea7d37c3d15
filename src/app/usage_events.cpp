/*
 * Turns application happenings (an instance created, a launch that settled, a task that ended, a
 * game that crashed) into usage events and hands them to the telemetry state. Task and crash
 * reports identify their instance by id alone, so the game version and loader come from the facts
 * that usage_instance_props stored earlier. An instance without facts yields no event, so the
 * facts have to be seeded before those hooks can report on it.
 */
#include "app/usage_events.h"

#include <map>

#include "core/json/record.h"
#include "core/telemetry/recording.h"
#include "game/instance/instance_ops.h"
#include "game/instance/instance_summary.h"

namespace varu::app {

void track_usage_event(desktop::App& app, core::telemetry::UsageEvent event) {
  auto telemetry = app.state().try_get<core::telemetry::Telemetry>();
  if (!telemetry) return;
  core::telemetry::record_usage_event(*telemetry, std::move(event));
}

void track_usage_event_loader(desktop::App& app, std::string game_version, std::string_view loader) {
  // The loader name is copied into a string, so the event does not depend on the caller's view
  // staying alive.
  track_usage_event(app, core::telemetry::event::InstanceCreated{std::move(game_version), std::string(loader)});
}

core::telemetry::event::GameLaunched launch_outcome_event(std::string game_version, std::string loader,
                                                          std::chrono::steady_clock::time_point started,
                                                          LaunchOutcome outcome,
                                                          std::chrono::steady_clock::time_point now) {
  // Starts out as a failure with both optional fields empty; each outcome below fills in just what
  // applies to it.
  core::telemetry::event::GameLaunched e{std::move(game_version), std::move(loader), false, std::nullopt,
                                         std::nullopt};
  if (outcome == LaunchOutcome::ExitedEarly) {
    e.error_code = "exited_early";
    return e;
  }
  e.ok = true;
  // The cast drops fractions, so 12.9 s counts as 12. A `now` that is not after `started` gives 0,
  // because a negative count would wrap to a huge value in the unsigned cast below.
  const auto secs = now > started ? std::chrono::duration_cast<std::chrono::seconds>(now - started).count() : 0;
  // The limit is inclusive: 3600 is reported, while 3601 leaves the field empty and the event
  // still has `ok` true.
  if (secs <= 3600) e.seconds_to_title = static_cast<std::uint64_t>(secs);
  return e;
}

void watch_launch_outcome(core::async::TaskSet<void>& tasks, std::function<void(core::telemetry::UsageEvent)> track,
                          std::string game_version, std::string loader, std::chrono::steady_clock::time_point started,
                          std::function<LaunchOutcome(const core::async::CancelToken& stop)> wait) {
  // The wait lasts until the game is up: the blocking pool holds it.
  tasks.spawn_blocking([track = std::move(track), game_version = std::move(game_version), loader = std::move(loader),
                        started, wait = std::move(wait), stop = tasks.token()]() mutable {
    const LaunchOutcome outcome = wait(stop);
    // `wait` returns some outcome even when cancellation cut it short, so the token is checked
    // before that value is used.
    if (stop.is_cancelled()) return;
    track(launch_outcome_event(std::move(game_version), std::move(loader), started, outcome,
                               std::chrono::steady_clock::now()));
  });
}

void usage_instance_props(core::telemetry::Telemetry& telemetry, const nlohmann::ordered_json& instances) {
  namespace json = core::json;
  const json::Document doc = json::Document::from_json(instances);
  const auto elements = doc.root().array();
  // Leaving here keeps the stored facts untouched; an empty array goes on and hands over an empty
  // map.
  if (!elements) return;
  std::map<std::string, core::telemetry::InstanceFacts> facts;
  for (const json::Value& element : *elements) {
    const auto id = json::string_member(element, "id");
    const auto version = json::string_member(element, "gameVersion");
    if (!id || !version) continue;
    const auto loader = element.find("loader");
    // An absent loader is kept as an empty name.
    facts[*id] = {*version, loader ? json::string_member(*loader, "kind").value_or("") : ""};
  }
  telemetry.set_instance_facts(facts);
}

std::string_view instance_run_state_value(InstanceRunState state) { return game::instance_state_name(state); }

void seed_instance_facts(core::telemetry::Telemetry& telemetry, const std::vector<game::InstanceSummary>& list) {
  // Goes through the JSON form so that seeding and instance list events share one parser.
  usage_instance_props(telemetry, game::summaries_event_json(list));
}

void usage_on_task(core::telemetry::Telemetry& telemetry, const core::TaskRecord& task) {
  using core::TaskState;
  const bool done = task.state == TaskState::Done;
  if (done) {
    if (task.kind != "modpack_install") return;
  } else if (task.state == TaskState::Failed) {
    if (task.kind != "install" && task.kind != "pack_install" && task.kind != "share_install" &&
        task.kind != "modpack_install")
      return;
  } else {
    return;
  }
  // Comes after the kind and state filters, so tasks that are not reportable use up no id. The id
  // is spent even if the checks below then record nothing.
  if (!telemetry.first_report(std::to_string(task.id))) return;
  if (done) {
    if (task.project_id)
      core::telemetry::record_usage_event(telemetry, core::telemetry::event::ModpackInstalled{*task.project_id});
    return;
  }
  std::string code = task.error ? task.error->code : "unknown";
  // The code is tested before the facts are looked up; a failure without an error has become
  // "unknown" and passes.
  if (code == "cancelled" || !task.instance_id) return;
  auto facts = telemetry.instance_facts(*task.instance_id);
  if (!facts) return;
  core::telemetry::record_usage_event(telemetry, core::telemetry::event::InstallFailed{
                                                     facts->game_version, facts->loader.value_or(""), code});
}

void usage_on_game_exit(core::telemetry::Telemetry& telemetry, std::string_view instance_id, bool crashed,
                        std::optional<std::string_view> cause_code) {
  // Unlike tasks, crashes are not deduplicated: each crashed exit of a known instance is recorded.
  if (!crashed) return;
  auto facts = telemetry.instance_facts(std::string(instance_id));
  if (!facts) return;
  core::telemetry::record_usage_event(
      telemetry, core::telemetry::event::GameCrashed{facts->game_version, facts->loader.value_or(""),
                                                     std::string(cause_code.value_or("unknown"))});
}

}  // namespace varu::app
