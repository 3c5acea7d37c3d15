/*
 * Builds the tray icon with its two-entry menu and offers the commands that retitle the entries,
 * report whether the icon is shown, and quit. The entries are tied to their actions by the ids
 * "open" and "quit", which stay fixed while the texts change. Once the built TrayMenu is managed
 * in the application's state, the commands find the items and the tray there. Quitting from the
 * menu and from the command takes the same guarded path.
 */
#include "app/commands/app/tray_menu.h"

#include <nlohmann/json.hpp>

#include "app/commands/app/close_guard.h"
#include "app/commands/command_params.h"
#include "app/commands/dispatcher.h"
#include "app/play/play_state.h"
#include "core/log.h"

namespace varu::app {

desktop::Result<TrayMenu> build_tray(desktop::App& app) {
  desktop::TrayConfig config;
  config.id = "main";
  config.tooltip = "Varu Launcher";
  config.icon_png = app.config().icon_png;
  std::vector<desktop::MenuEntry> menu = {
      desktop::MenuEntry::item("open", "Open Varu Launcher"),
      desktop::MenuEntry::separator(),
      desktop::MenuEntry::item("quit", "Quit Varu Launcher"),
  };
  // Both callbacks hold the application by reference, so it has to outlive the tray.
  auto tray = desktop::Tray::create(
      std::move(config), std::move(menu),
      [&app](const std::string& id) {
        // These ids must match the menu entries above and the lookups below; an unknown id does
        // nothing.
        if (id == "open") tray_open(app);
        if (id == "quit") quit_unless_page_asked(app);
      },
      [&app](const desktop::TrayEvent& e) {
        // A click reports its button state too; reacting to the release alone keeps one click from
        // opening twice.
        if (e.kind == desktop::TrayEvent::Kind::Click && e.button == desktop::TrayButton::Left &&
            e.state == desktop::TrayButtonState::Up)
          tray_open(app);
      });
  if (!tray) return std::unexpected(tray.error());
  TrayMenu out{(*tray)->item("open"), (*tray)->item("quit"), *tray};
  // From here on a successful result has both items set, so callers may use them without a null
  // check.
  if (!out.open || !out.quit) return desktop::fail("the tray menu lost its items");
  return out;
}

void tray_open(desktop::App& app) { bring_launcher_back(app); }

void tray_quit(desktop::App& app) {
  // The game state's server-time record is saved here once it is registered.
  app.exit(0);
}

bool tray_shown(const desktop::StateStore& state) {
  // Each step may be absent: no managed menu, a menu without a tray, or a tray that no host has
  // registered. All of them mean false.
  auto menu = state.try_get<TrayMenu>();
  return menu && menu->tray && menu->tray->registered();
}

nlohmann::ordered_json tray_status_json(bool shown) {
  nlohmann::ordered_json out;
  out["shown"] = shown;
  return out;
}

void set_tray_words(TrayMenu& menu, const std::string& open, const std::string& quit) {
  // A default-made TrayMenu has null items; each is checked by itself so one can be set without
  // the other.
  if (menu.open) menu.open->set_text(open);
  if (menu.quit) menu.quit->set_text(quit);
}

namespace {

struct TrayWordsArgs {
  std::string open;
  std::string quit;
};
// Both texts are required, so a missing or mistyped one refuses the call before either item
// changes.
constexpr auto kTrayWordsParams = core::json::param_list<TrayWordsArgs>(
    core::json::required_param<&TrayWordsArgs::open>("open"), core::json::required_param<&TrayWordsArgs::quit>("quit"));

CommandOutput tray_words_command(CommandCall& call, const TrayWordsArgs& args) {
  auto menu = VARU_TRY(call.state<TrayMenu>());
  auto open = args.open;
  auto quit = args.quit;
  set_tray_words(*menu, open, quit);
  core::log::debug("varu_launcher_lib::tray", "tray texts: {} / {}", open, quit);
  return answer_null();
}

CommandOutput tray_status_command(CommandCall& call) {
  // Doesn't demand the managed state as `tray_words` does: having no tray is an ordinary answer of
  // false, not an error.
  return answer_json(tray_status_json(tray_shown(call.app().state())));
}

CommandOutput app_quit_command(CommandCall& call) {
  quit_unless_page_asked(call.app());
  return answer_null();
}

}  // namespace

void add_tray_commands(CommandTable& table) {
  table.add("tray_words", RunMode::Direct, kTrayWordsParams, tray_words_command);
  table.add("tray_status", RunMode::Direct, tray_status_command);
  table.add("app_quit", RunMode::Direct, app_quit_command);
}

}  // namespace varu::app
