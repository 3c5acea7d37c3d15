// The set-up step: runs once on the main thread on the first loop turn,
// before the page can call any command. It finds and lays out the data
// folder, loads `CoreState`, registers the managed states the commands borrow,
// builds the tray, connects deep links and starts the background jobs.
// Subsystems that aren't part of the build yet join at the marked places.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/util/paths.h"
#include "desktop/app.h"

namespace varu::app {

// The data folder: VARU_LAUNCHER_HOME when set and not empty, else the
// framework's per-user data folder of the application.
std::filesystem::path setup_data_folder(desktop::App& app);

// Removes the temporary files that earlier runs left anywhere in the data
// folder's tree when they died mid-write (`core::sweep_data_folder_temps`).
// Blocking; the set-up step runs it in the background.
void sweep_stale_temp_trees(const core::Paths& paths);

// The payload of an instance's folder-watch events (`mods_changed`,
// `screenshots_changed`): {instanceId}.
nlohmann::ordered_json instance_folder_changed_json(const std::string& instance_id);

// Gives the failure's text when the launcher can't start.
core::TextResult<void> setup_app(desktop::App& app);

}  // namespace varu::app
