// Which Modrinth loader names an instance's loader runs content of.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "game/instance/instance_config.h"

namespace varu::content {

// vanilla: none; fabric: fabric; quilt: quilt, fabric; neoforge: neoforge;
// forge: forge.
std::vector<std::string> accepted_loaders(game::Loader loader);

// `accepted_loaders`, with "forge" added for neoforge on exactly "1.20.1",
// where NeoForge still runs Forge mods.
std::vector<std::string> accepted_loaders_for_game(game::Loader loader, std::string_view game_version);

}  // namespace varu::content
