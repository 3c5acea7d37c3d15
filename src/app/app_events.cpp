/*
 * Turns the application's events into the names and JSON the front end receives. Events of the
 * variant go through `emit_app_event`, which pairs name and payload and sends them with the app's
 * own emit. The server list takes another path: it is written as text and given to the event sink
 * held by `CoreState`.
 */
#include "app/app_events.h"

#include "app/core_state.h"
#include "core/json/writer.h"

namespace varu::app {

namespace {

// A null pointer becomes JSON null. Otherwise the value is copied, leaving the sender's shared one
// untouched.
nlohmann::ordered_json value_or_null(const std::shared_ptr<const nlohmann::ordered_json>& value) {
  return value ? *value : nlohmann::ordered_json(nullptr);
}

// `ordered_json` keeps insertion order, so the order of these statements is the order of the keys
// sent.
nlohmann::ordered_json deep_link_action_json(const core::DeepLinkAction& action) {
  nlohmann::ordered_json j;
  if (const auto* play = std::get_if<core::DeepLinkPlay>(&action)) {
    j["kind"] = "play";
    j["game"] = play->game;
    core::json::put(j, "party", play->party, core::json::Absent::Omit);
    core::json::put(j, "ref", play->referral, core::json::Absent::Omit);
  } else if (const auto* pack = std::get_if<core::DeepLinkInstallModpack>(&action)) {
    j["kind"] = "install_modpack";
    j["projectId"] = pack->project_id;
    core::json::put(j, "versionId", pack->version_id, core::json::Absent::Omit);
  } else if (const auto* share = std::get_if<core::DeepLinkShare>(&action)) {
    j["kind"] = "share";
    j["code"] = share->code;
  } else if (const auto* join = std::get_if<core::DeepLinkJoin>(&action)) {
    j["kind"] = "join";
    j["address"] = join->address;
    core::json::put(j, "ref", join->referral, core::json::Absent::Omit);
    core::json::put(j, "id", join->invite, core::json::Absent::Omit);
  } else {
    // Takes every alternative not tested above, so a new kind of link compiles without a branch
    // here and is sent as "unknown".
    j["kind"] = "unknown";
  }
  return j;
}

}  // namespace

std::string_view app_event_name(const AppEvent& event) {
  // One overload for each alternative and no catch-all: an event type added to the variant won't
  // compile until it is named here.
  struct Names {
    std::string_view operator()(const AccountsChangedEvent&) const { return "accounts_changed"; }
    std::string_view operator()(const VaruAccountChangedEvent&) const { return "varu_account_changed"; }
    std::string_view operator()(const DeepLinkEvent&) const { return "deep_link"; }
  };
  return std::visit(Names{}, event);
}

nlohmann::ordered_json app_event_payload(const AppEvent& event) {
  if (const auto* link = std::get_if<DeepLinkEvent>(&event))
    return nlohmann::ordered_json{{"url", link->url}, {"action", deep_link_action_json(link->action)}};
  if (const auto* changed = std::get_if<AccountsChangedEvent>(&event)) return value_or_null(changed->value);
  // Relies on the two tests above. With a further alternative in the variant, `std::get` would
  // throw here.
  return value_or_null(std::get<VaruAccountChangedEvent>(event).value);
}

void emit_app_event(desktop::App& app, const AppEvent& event) {
  app.emit(app_event_name(event), app_event_payload(event));
}

void emit_servers_changed(desktop::App& app, const std::vector<game::LauncherServer>& servers) {
  auto core = app.state().try_get<CoreState>();
  // Without the core state or a sink the list is dropped silently. Below, invalid UTF-8 in it is
  // replaced, where `dump` would otherwise throw.
  if (!core || !core->events()) return;
  (*core->events())("servers_changed", game::write_launcher_servers(servers).dump(
                                           -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace varu::app
