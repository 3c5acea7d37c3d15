// The instance commands of the front end: the instance list and record,
// create, duplicate, delete and repair, the version, Java and loader-version
// lists, the instance logs and screenshots, and launch and stop.
#pragma once

#include <string>
#include <string_view>

#include "core/json/document.h"
#include "game/instance/instance_config.h"

namespace varu::app {

class CommandTable;

// The `spec` of `instance_create`; keys it doesn't list are ignored.
struct CreateInstance {
  std::string name;
  std::string gameVersion;
  std::optional<game::InstanceLoader> loader;
  std::optional<std::string> icon;
  std::optional<std::string> group;
};
core::json::Read<CreateInstance> read_create_instance(const core::json::Value& v);

// The record a new instance starts with (name already checked and trimmed):
// a vanilla loader loses its version, a blank group is no group.
game::InstanceConfig config_for_create(const CreateInstance& spec, std::string trimmed_name);

// Adds the rows of the game/ folder: these, the worlds (worlds.h), the
// instance watch (watch_commands.h), screenshots (screenshot_commands.h),
// Boost (boost_commands.h), the server list (server_commands.h) and settings
// sync (sync_commands.h).
void register_game_commands(CommandTable& table);

}  // namespace varu::app
