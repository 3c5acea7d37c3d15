/*
 * Turns game events into JSON and sends them to the front end under fixed names, one branch of
 * emit per event type. Each branch builds its payload, sends it and returns; what is left at the
 * end is treated as a change of the instance list, which also feeds the usage data.
 */
#include "app/game_events.h"

#include <nlohmann/json.hpp>

#include "app/usage_events.h"
#include "core/telemetry/telemetry.h"

namespace varu::app {

namespace {

// None maps to an empty text that is never sent, because emit writes a level only for lines that
// have one.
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

class AppGameEvents final : public game::GameEventSink {
 public:
  explicit AppGameEvents(desktop::App& app) : app_(app) {}

  void emit(const game::GameEvent& event) override {
    if (const auto* s = std::get_if<game::InstanceStateEvent>(&event)) {
      nlohmann::ordered_json j;
      j["instanceId"] = s->instance_id;
      j["state"] = std::string(instance_run_state_value(s->state));
      // Absent optionals leave their key out, so an instance without a process has neither pid nor
      // startedAt.
      if (s->pid) j["pid"] = *s->pid;
      if (s->started_at) j["startedAt"] = *s->started_at;
      app_.emit("instance_state", j);
      return;
    }
    if (const auto* log = std::get_if<game::GameLogEvent>(&event)) {
      nlohmann::ordered_json lines = nlohmann::ordered_json::array();
      for (const auto& line : log->lines) {
        // Keys are sent in insertion order: time, then level and thread if known, then text.
        nlohmann::ordered_json j{{"t", line.time_ms}};
        if (line.level != game::logs::LogLevel::None) j["level"] = game_log_level_name(line.level);
        if (line.thread) j["thread"] = *line.thread;
        j["text"] = line.text;
        lines.push_back(std::move(j));
      }
      app_.emit("game_log", nlohmann::ordered_json{{"instanceId", log->instance_id}, {"lines", std::move(lines)}});
      return;
    }
    if (const auto* ended = std::get_if<game::GameExitEvent>(&event)) {
      const game::GameExit& e = ended->exit;
      nlohmann::ordered_json j;
      j["instanceId"] = e.instance_id;
      // The code key is always there, null without an exit code, while the crash keys below appear
      // only when set.
      j["code"] = e.code ? nlohmann::ordered_json(*e.code) : nlohmann::ordered_json(nullptr);
      j["crashed"] = e.crashed;
      if (e.crash_report_path) j["crashReportPath"] = *e.crash_report_path;
      if (e.crash_cause) j["crashCause"] = *e.crash_cause;
      if (e.crash_fix) j["crashFix"] = *e.crash_fix;
      if (e.crash_subject) j["crashSubject"] = *e.crash_subject;
      j["playedSeconds"] = e.played_seconds;
      app_.emit("game_exit", j);
      return;
    }
    const auto& changed = std::get<game::InstancesChangedEvent>(event);
    // Without a list, neither the usage data nor the page hears of the change.
    if (!changed.list) return;
    if (auto telemetry = app_.state().try_get<core::telemetry::Telemetry>())
      usage_instance_props(*telemetry, *changed.list);
    app_.emit("instances_changed", *changed.list);
  }

 private:
  // A reference, not a share: the app has to outlive the sink.
  desktop::App& app_;
};

}  // namespace

std::shared_ptr<game::GameEventSink> app_game_event_sink(desktop::App& app) {
  return std::make_shared<AppGameEvents>(app);
}

}  // namespace varu::app
