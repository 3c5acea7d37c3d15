#include "app/game_events.h"

#include <nlohmann/json.hpp>

#include "app/usage_events.h"
#include "core/telemetry/telemetry.h"

namespace varu::app {

namespace {

class AppGameEvents final : public game::GameEventSink {
 public:
  explicit AppGameEvents(desktop::App& app) : app_(app) {}

  void emit(const game::GameEvent& event) override {
    if (const auto* s = std::get_if<game::InstanceStateEvent>(&event)) {
      nlohmann::ordered_json j;
      j["instanceId"] = s->instance_id;
      j["state"] = std::string(instance_run_state_value(s->state));
      if (s->pid) j["pid"] = *s->pid;
      if (s->started_at) j["startedAt"] = *s->started_at;
      app_.emit("instance_state", j);
      return;
    }
    const auto& changed = std::get<game::InstancesChangedEvent>(event);
    if (!changed.list) return;
    if (auto telemetry = app_.state().try_get<core::telemetry::Telemetry>())
      usage_instance_props(*telemetry, *changed.list);
    app_.emit("instances_changed", *changed.list);
  }

 private:
  desktop::App& app_;
};

}  // namespace

std::shared_ptr<game::GameEventSink> app_game_event_sink(desktop::App& app) {
  return std::make_shared<AppGameEvents>(app);
}

}  // namespace varu::app
