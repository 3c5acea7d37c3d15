// The recipe of an instance as a share link would carry it, built from the
// instance as it is now and the user's choices: its Modrinth content (linked
// first where it isn't yet), what Modrinth can't name, the picked
// configuration files, a server and the sharer's name. Publishing, updating
// and the draft the front end shows all build it here, so what is shown is
// what is sent. Blocking; Modrinth may be asked.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "content/content/target.h"
#include "content/modrinth/client.h"
#include "content/share/records.h"
#include "content/share/spec.h"
#include "core/error.h"
#include "game/state/game.h"

namespace varu::content {

// The recipe, or the first failure: the instance's loading,
// `share_loader_unknown` (a loader whose version isn't known yet), content
// identification or listing, the file reader's, `share_bad_address`,
// `share_too_large`.
core::Result<Spec> build_share_draft(const game::Game& game, ModrinthClient& modrinth, const ContentTarget& target,
                                     std::string_view instance_id, const ShareOptions& options);

// {"digest", "summary", "sizeBytes"}: sizeBytes the bytes of the recipe's
// compact JSON.
nlohmann::ordered_json share_draft_json(const Spec& spec);

// The config files of the instance's game folder as the front end lists
// them: [{"path", "size", "refused"?}].
core::Result<nlohmann::ordered_json> share_config_files(const game::Game& game, std::string_view instance_id);

}  // namespace varu::content
