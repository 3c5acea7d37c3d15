/*
 * Joins a fixed log file name to the folder of the given instance.
 */
#include "game/instance/console_log.h"

namespace varu::game {

std::filesystem::path console_log_path(const core::Paths& paths, std::string_view instance_id) {
  return paths.instance_dir(instance_id) / "logs" / "varu-console.log";
}

}  // namespace varu::game
