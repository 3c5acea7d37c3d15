/*
 * Shows the main window by one of two routes: the `app_ready` command, or a timer that steps in if
 * the window isn't shown in time. The flag in AppState tells the timer whether there is anything
 * left to do. A separate command resets the telemetry's install id.
 */
#include "app/commands/app_commands.h"

#include <cmath>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/start_clock.h"
#include "core/async/runtime.h"
#include "core/log.h"
#include "core/telemetry/recording.h"

namespace varu::app {

namespace {

constexpr std::string_view kTarget = "varu_launcher_lib";

std::string duration_text(std::chrono::milliseconds d) {
  // Whole seconds read as such: 5000 ms gives "5s", 1500 ms gives "1500ms".
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

}  // namespace

void app_ready_watchdog(desktop::App& app, std::chrono::milliseconds wait) {
  // The timer runs after this function has returned, so the wait is copied, while the application
  // is held by reference and must outlive it.
  core::async::Runtime::current_or_global().after(wait, [&app, wait] {
    auto state = app.state().try_get<AppState>();
    // Without a managed AppState nothing proves the window is up, so it is shown then too.
    if (state && state->shown.load()) return;
    core::log::warn(kTarget, "app_ready didn't come within {}: showing the window anyway", duration_text(wait));
    show_main_window(app);
  });
}

void register_app_commands(CommandTable& table) {
  table.add("app_ready", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    core::log::info(kTarget, "app_ready {} ms after the process started",
                    static_cast<long long>(ms_since_start()));
    show_main_window(call.app());
    return answer_null();
  });
  table.add("install_id_reset", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto telemetry = VARU_ARG(call.state<core::telemetry::Telemetry>("telemetry"));
    core::telemetry::install_id_reset(*telemetry);
    return answer_null();
  });
}

}  // namespace varu::app
