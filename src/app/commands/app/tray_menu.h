// The tray: an icon with "Open Varu Launcher" and "Quit Varu Launcher"
// entries. A left click (button released) opens; the menu opens with the
// desktop's other gesture. The front end translates the two texts with the
// `tray_words` command.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "app/commands/command_result.h"
#include "desktop/app.h"
#include "desktop/error.h"
#include "desktop/tray.h"

namespace varu::app {

class CommandTable;

// The managed state holding the two plain items (and the tray itself, so it
// lives as long as the application).
struct TrayMenu {
  std::shared_ptr<desktop::MenuItem> open;
  std::shared_ptr<desktop::MenuItem> quit;
  std::shared_ptr<desktop::Tray> tray;
};

// Builds the tray and its menu; framework failures are errors.
desktop::Result<TrayMenu> build_tray(desktop::App& app);

// The open action: brings the window back once the front end has shown it.
void tray_open(desktop::App& app);
// The quit action: ends the application with status 0; games keep running.
void tray_quit(desktop::App& app);

// True while a tray host shows the icon: only then can a hidden window be
// brought back from the tray.
bool tray_shown(const desktop::StateStore& state);

// The `tray_status` answer: {shown}.
nlohmann::ordered_json tray_status_json(bool shown);

// Sets the two texts; a failure of one leaves the other.
void set_tray_words(TrayMenu& menu, const std::string& open, const std::string& quit);

// Adds `tray_words`, `tray_status` ({shown}: the window can hide into the
// tray) and `app_quit` (the window's own Quit, the tray's quit action); all
// direct.
void add_tray_commands(CommandTable& table);

}  // namespace varu::app
