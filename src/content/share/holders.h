// Where an instance keeps its share records (instances/<id>/.varu/share),
// which other instances hold the link it sent (copies carry the record
// along), and the records as the front end sees them. Blocking.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/paths.h"
#include "game/state/game.h"

namespace varu::content {

std::filesystem::path instance_share_dir(const core::Paths& paths, std::string_view instance_id);

// The other instances, in list order, whose sent record carries `code`; an
// instance whose record can't be read holds nothing.
core::Result<std::vector<std::string>> other_link_holders(const game::Game& game, std::string_view instance_id,
                                                          std::string_view code);

// {sent?, received? {code, version, server?, at}, heldElsewhere?}
core::Result<nlohmann::ordered_json> share_state(const game::Game& game, std::string_view instance_id);

}  // namespace varu::content
