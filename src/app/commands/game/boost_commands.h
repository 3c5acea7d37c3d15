// The Boost command: `instance_boost_status` answers the report the Boost
// agent left in the instance's game folder, or null when there is none.
#pragma once

#include <filesystem>
#include <string>

namespace varu::app {

class CommandTable;

void add_boost_commands(CommandTable& table);

// The answer's JSON text for the report at `path`: "null" when the file is
// missing or unreadable. Blocking.
std::string boost_status_answer(const std::filesystem::path& path);

}  // namespace varu::app
