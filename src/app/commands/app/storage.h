// The storage commands: where the data folder's space goes, and the
// clean-up of server resource packs and old logs.
#pragma once

#include <nlohmann/json.hpp>

#include "game/instance/server_packs.h"

namespace varu::app {

class CommandTable;

// The `storage_clean` answer: the files removed and their bytes.
nlohmann::ordered_json storage_clean_json(const game::RemovalTotals& totals);

void add_storage_commands(CommandTable& table);

}  // namespace varu::app
