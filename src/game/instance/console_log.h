// Where an instance's game writes its console: <data>/instances/<id>/logs/varu-console.log.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/util/paths.h"

namespace varu::game {

std::filesystem::path console_log_path(const core::Paths& paths, std::string_view instance_id);

}  // namespace varu::game
