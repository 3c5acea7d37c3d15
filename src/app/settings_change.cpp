/*
 * Checks first and acts last: a patch that fails to apply or a file that fails to save returns
 * before the shared record or a subsystem is touched. The effects are chosen by comparing the old
 * record with the new one, so a patch that restates a current value sets nothing off.
 */
#include "app/settings_change.h"

#include "auth/accounts.h"
#include "app/app_state.h"
#include "app/core_state.h"
#include "app/dev_mode.h"
#include "app/settings_effects.h"
#include "core/telemetry/telemetry.h"

namespace varu::app {

namespace {

// The account store's dev-mode flag (offline accounts need dev mode).
void set_account_store_dev_mode(desktop::App& app, bool on) {
  if (auto accounts = app.state().try_get<auth::accounts::Accounts>()) accounts->set_dev_mode(on);
}

}  // namespace

core::Result<core::Settings> apply_settings_patch(desktop::App& app, const core::json::Value& patch) {
  auto core = app.state().get<CoreState>();
  auto state = app.state().get<AppState>();
  // Taken before the current record is read; otherwise two callers could start from the same
  // record and the later save would drop the earlier change.
  auto guard = state->settings_lock.lock(core::async::Until::forever());
  if (!guard) return core::fail(core::CoreError::cancelled());

  const core::Settings old = core->settings();
  core::Settings next = old;
  VARU_TRY_VOID(core::apply_settings_patch(next, patch));
  if (next == old) return next;

  const std::filesystem::path root = core->root();
  // Saved before the shared record is replaced, so a failed write leaves memory and file in
  // agreement.
  VARU_TRY_VOID(core::save_settings_file(root, next));
  core->replace_settings(next);

  if (next.usage_data != old.usage_data)
    if (auto telemetry = app.state().try_get<core::telemetry::Telemetry>())
      core::telemetry::telemetry_clear_queue(*telemetry, next.usage_data);
  if (next.concurrent_downloads != old.concurrent_downloads) core->follow_download_settings();
  auto presence = app.state().try_get<PresenceSettings>();
  if (presence && next.discord_presence != old.discord_presence) presence->set_enabled(next.discord_presence);
  if (presence && (next.discord_show_server != old.discord_show_server || next.discord_show_skin != old.discord_show_skin))
    presence->refresh();
  if (next.dev_mode != old.dev_mode) {
    set_account_store_dev_mode(app, next.dev_mode);
    if (auto dev = app.state().try_get<DevHostSettings>()) dev->dev_mode_changed(next.dev_mode);
    // Gets dev_mode_wanted's answer, not the bare flag the two above receive.
    if (auto control = app.state().try_get<ControlEndpointSwitch>())
      control->set_running(dev_mode_wanted(next.dev_mode));
  }
  return next;
}

}  // namespace varu::app
