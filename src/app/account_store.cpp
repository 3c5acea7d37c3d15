/*
 * Wires the sign-in code to the application: fills one settings object with the HTTP client,
 * endpoints, task registry and callbacks, then hands it with the data folder to the accounts
 * loader. Log redaction is installed first, so lines logged during the load already pass through
 * it. The callbacks that capture `app` hold a reference, so the application must outlive the
 * store.
 */
#include "app/account_store.h"

#include <nlohmann/json.hpp>

#include "app/app_events.h"
#include "app/app_state.h"
#include "app/core_state.h"
#include "auth/secret.h"
#include "core/endpoints.h"
#include "desktop/opener.h"
#include "game/state/game.h"

namespace varu::app {

core::Result<std::shared_ptr<auth::accounts::Accounts>> load_account_store(desktop::App& app, const CoreState& core,
                                                                         const std::filesystem::path& root) {
  auth::secret::install_log_redaction();
  auth::accounts::Settings settings(core.http().client);
  settings.endpoints = auth::http::Endpoints::from(core::Endpoints::process());
  settings.tasks = core.tasks();
  settings.notify = [&app](const nlohmann::ordered_json& view) {
    emit_app_event(app, AccountsChangedEvent{std::make_shared<const nlohmann::ordered_json>(view)});
  };
  settings.emit = [&app](std::string_view event, const nlohmann::ordered_json& payload) { app.emit(event, payload); };
  settings.open_url = [](const std::string& url) -> core::Status {
    // A failed open keeps the opener's own message beside the fixed sentence, so the cause isn't
    // lost.
    if (auto opened = desktop::OpenerPlugin::open_url(url); !opened)
      return core::fail(core::CoreError::area("auth_browser_failed", "Your browser couldn't be opened.", {},
                                              opened.error().message));
    return {};
  };
  settings.focus_main_window = [&app] { show_main_window(app); };
  return auth::accounts::load_file(root, std::move(settings));
}

}  // namespace varu::app
