// The application commands of the shell: `app_ready` (the front end has
// loaded: show the window) and `install_id_reset` (a new install id for
// usage data), with the start watchdog that shows the window when
// `app_ready` doesn't come.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>

#include "desktop/app.h"

namespace varu::app {

class CommandTable;

inline constexpr std::chrono::seconds kAppReadyWait{3};

// Adds the rows of the app/ folder: these, the desktop links
// (desktop_links.h), the language (language_commands.h), storage
// (storage.h) and the tray's words (tray_menu.h).
void register_app_commands(CommandTable& table);

// The `app_info` answer: {"version", "os", "arch", "dataDir", "devMode",
// "devBuild", "apiEnv"}, `dev_mode` as the environment sets it.
nlohmann::ordered_json app_info_json(const std::filesystem::path& data_dir, bool dev_mode);

// After `wait`, shows the main window unless it has been shown (warning
// "app_ready didn't come within 3s: showing the window anyway").
void app_ready_watchdog(desktop::App& app, std::chrono::milliseconds wait = kAppReadyWait);

}  // namespace varu::app
