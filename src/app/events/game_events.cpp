/*
 * Turns each game event into a name and a JSON payload for the front end, after doing what the
 * launcher itself must do about it. The sink's emit first runs the side effects for the event's
 * type, using services looked up in the app's state and skipped when absent, then forwards the
 * event at its end. Two cases return before that: an exit that makes the launcher quit, and an
 * instance change without a list. Naming and payload are free functions without side effects, so
 * they can be checked without an app.
 */
#include "app/events/game_events.h"

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/play/close_guard.h"
#include "app/play/play_activity.h"
#include "app/play/play_state.h"
#include "app/play/presence_refresh.h"
#include "app/usage_events.h"
#include "core/log.h"
#include "core/telemetry/telemetry.h"
#include "game/logs/crash_cause_json.h"
#include "game/state/game.h"

namespace varu::app {

namespace {

// None gives an empty text, but game_event_payload leaves the level out for such lines and so
// never writes it.
std::string_view game_log_level_name(game::logs::LogLevel level) {
  switch (level) {
    case game::logs::LogLevel::Debug: return "debug";
    case game::logs::LogLevel::Info: return "info";
    case game::logs::LogLevel::Warn: return "warn";
    case game::logs::LogLevel::Error: return "error";
    case game::logs::LogLevel::Fatal: return "fatal";
    case game::logs::LogLevel::None: break;
  }
  return "";
}

// A missing value becomes JSON null; otherwise the shared document is copied, since the pointer is
// to const.
nlohmann::ordered_json value_or_null(const std::shared_ptr<const nlohmann::ordered_json>& value) {
  return value ? *value : nlohmann::ordered_json(nullptr);
}

class AppGameEvents final : public game::GameEventSink {
 public:
  explicit AppGameEvents(desktop::App& app) : app_(app) {}

  // The blocks aren't chained with else, but an event holds one alternative, so at most one get_if
  // matches. A server time change matches none and goes straight to the forwarding.
  void emit(const game::GameEvent& event) override {
    if (const auto* ended = std::get_if<game::GameExitEvent>(&event)) {
      const game::GameExit& e = ended->exit;
      if (auto play = app_.state().try_get<PlayState>()) {
        // The ended instance's own id is left out of the count, so a game still listed under it
        // can't pass for another one. Without a Game in the state this stays false.
        bool other_game_runs = false;
        if (auto game = app_.state().try_get<game::Game>())
          for (const auto& running : game->running_games())
            if (running->instance_id() != e.instance_id) other_game_runs = true;
        // Only the quitting case can leave emit here; the others go on to presence, usage data and
        // the front end.
        switch (after_game_exit(*play, e.instance_id, other_game_runs)) {
          case AfterGameExit::Quit:
            core::log::info("varu_launcher_lib::play", "the last game exited after the window was closed: quitting");
            // Neither usage data nor the front end see this exit, unless the
            // page is asked about its edit first: the launcher stays while
            // the user chooses, and on at Cancel, with the window back and
            // nothing hidden for this game any more.
            if (!post_quit_unless_page_asked(app_)) return;
            play->remove_hidden_for(e.instance_id);
            break;
          case AfterGameExit::ShowWindow: show_main_window(app_); break;
          case AfterGameExit::Nothing: break;
        }
      }
      // Comes after after_game_exit, so the refresh is asked for once the play state has taken in
      // the exit.
      spawn_presence_refresh(app_);
      // Clean exits are passed on too, told apart by e.crashed. Of the cause only its code goes
      // along, or nothing when none was found.
      if (auto telemetry = app_.state().try_get<core::telemetry::Telemetry>())
        usage_on_game_exit(*telemetry, e.instance_id, e.crashed,
                           e.crash_cause ? std::optional(game::logs::crash_cause_code(*e.crash_cause)) : std::nullopt);
    }
    if (const auto* log = std::get_if<game::GameLogEvent>(&event)) {
      // The newest line that says where the player is wins; presence is
      // refreshed only when that moved.
      auto play = app_.state().try_get<PlayState>();
      // Without a PlayState the lines aren't searched at all. replace_target runs only when an
      // activity was found, and its result decides on the refresh, so ordinary console output
      // doesn't cause one.
      if (auto activity = play ? latest_activity(log->lines) : std::nullopt;
          activity && play->replace_target(log->instance_id, *activity))
        spawn_presence_refresh(app_);
    }
    // Other states don't refresh here; a game's end does so through its exit event.
    if (const auto* state = std::get_if<game::InstanceStateEvent>(&event);
        state && state->state == game::InstanceState::Running)
      spawn_presence_refresh(app_);
    if (const auto* changed = std::get_if<game::InstancesChangedEvent>(&event)) {
      // Without a list there is nothing to count and nothing to show, so the page isn't told. A
      // server time change without a value differs: it is sent as null.
      if (!changed->list) return;
      if (auto telemetry = app_.state().try_get<core::telemetry::Telemetry>())
        usage_instance_props(*telemetry, *changed->list);
    }
    // Sent last, so the window and play state are already settled when the page hears of an exit.
    app_.emit(game_event_name(event), game_event_payload(event));
  }

 private:
  // Held by reference: the app must outlive every holder of the shared sink.
  desktop::App& app_;
};

}  // namespace

std::string_view game_event_name(const game::GameEvent& event) {
  // One overload per event type and no catch-all, so a new alternative in GameEvent fails to
  // compile until it has a name here. The returned views point at string literals and stay valid
  // after the event is gone.
  struct Names {
    std::string_view operator()(const game::InstanceStateEvent&) const { return "instance_state"; }
    std::string_view operator()(const game::InstancesChangedEvent&) const { return "instances_changed"; }
    std::string_view operator()(const game::GameLogEvent&) const { return "game_log"; }
    std::string_view operator()(const game::GameExitEvent&) const { return "game_exit"; }
    std::string_view operator()(const game::ServerTimeChangedEvent&) const { return "server_time_changed"; }
  };
  return std::visit(Names{}, event);
}

// ordered_json keeps keys in the order they are inserted, so moving an assignment changes the text
// that is sent.
nlohmann::ordered_json game_event_payload(const game::GameEvent& event) {
  if (const auto* s = std::get_if<game::InstanceStateEvent>(&event)) {
    nlohmann::ordered_json j;
    j["instanceId"] = s->instance_id;
    j["state"] = std::string(instance_run_state_value(s->state));
    if (s->pid) j["pid"] = *s->pid;
    if (s->started_at) j["startedAt"] = *s->started_at;
    return j;
  }
  if (const auto* log = std::get_if<game::GameLogEvent>(&event)) {
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (const auto& line : log->lines) {
      nlohmann::ordered_json j{{"t", line.time_ms}};
      // A line without level or thread shrinks to its time and text, such as
      // {"t":5,"text":"plain"}.
      if (line.level != game::logs::LogLevel::None) j["level"] = game_log_level_name(line.level);
      if (line.thread) j["thread"] = *line.thread;
      j["text"] = line.text;
      lines.push_back(std::move(j));
    }
    return nlohmann::ordered_json{{"instanceId", log->instance_id}, {"lines", std::move(lines)}};
  }
  if (const auto* ended = std::get_if<game::GameExitEvent>(&event)) {
    const game::GameExit& e = ended->exit;
    nlohmann::ordered_json j;
    j["instanceId"] = e.instance_id;
    // Unlike the optional keys below, the code is always present, as null when there is none. A
    // game ended by signal 9 without an exit code gives "code":null; the signal itself isn't
    // written.
    j["code"] = e.code ? nlohmann::ordered_json(*e.code) : nlohmann::ordered_json(nullptr);
    j["crashed"] = e.crashed;
    if (e.crash_report_path) j["crashReportPath"] = *e.crash_report_path;
    if (e.crash_cause) j["crashCause"] = game::logs::crash_cause_json(*e.crash_cause);
    if (e.crash_fix) j["crashFix"] = *e.crash_fix;
    if (e.crash_subject) j["crashSubject"] = *e.crash_subject;
    j["playedSeconds"] = e.played_seconds;
    return j;
  }
  if (const auto* changed = std::get_if<game::InstancesChangedEvent>(&event)) return value_or_null(changed->list);
  // Reached only when the four types above didn't match. std::get throws on any other alternative,
  // so a new event type needs its own branch before this line.
  return value_or_null(std::get<game::ServerTimeChangedEvent>(event).value);
}

std::shared_ptr<game::GameEventSink> app_game_event_sink(desktop::App& app) {
  return std::make_shared<AppGameEvents>(app);
}

}  // namespace varu::app
