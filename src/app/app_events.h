// The application's own events, sent to the front end beside the game's:
// the accounts view, the online account, the deep links received and the
// launcher's server list. Each
// carries what its sender made; `emit_app_event` sends it under its name.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/deep_link_action.h"
#include "desktop/app.h"
#include "game/servers/server_list.h"

namespace varu::app {

// `accounts_changed` and `varu_account_changed`: a JSON value made by the
// sender, sent as it is.
struct AccountsChangedEvent {
  std::shared_ptr<const nlohmann::ordered_json> value;
};
struct VaruAccountChangedEvent {
  std::shared_ptr<const nlohmann::ordered_json> value;
};

// `deep_link`: a link as it was received, and what it asks for.
struct DeepLinkEvent {
  std::string url;
  core::DeepLinkAction action;
};

using AppEvent = std::variant<AccountsChangedEvent, VaruAccountChangedEvent, DeepLinkEvent>;

// The front end's name of the event and its payload, keys in the order the
// front end reads them; optional keys are left out, not null.
std::string_view app_event_name(const AppEvent& event);
nlohmann::ordered_json app_event_payload(const AppEvent& event);

// Sends the event to the front end. Any thread.
void emit_app_event(desktop::App& app, const AppEvent& event);

// `servers_changed` with the launcher's whole server list, through the
// application's event sink; a failed send is ignored. Any thread.
void emit_servers_changed(desktop::App& app, const std::vector<game::LauncherServer>& servers);

}  // namespace varu::app
