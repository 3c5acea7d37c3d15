// Opening a link the user pasted: the link fetched afresh, its open counted,
// and the answer the front end shows before anything is installed:
// {code, url, version, summary, items, unavailable, existing?}.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "content/modrinth/client.h"
#include "content/share/views.h"
#include "core/error.h"
#include "game/state/game.h"
#include "online/share_links/links.h"

namespace varu::online {

// The answer for the link `code` at `url`: {code, url, version, summary,
// items, unavailable, existing?}, `existing` the instance made from it.
nlohmann::ordered_json opened_share_json(std::string_view code, std::string_view url, const OpenedShare& share,
                                         const std::optional<std::string>& existing);

core::Result<nlohmann::ordered_json> share_open(ShareLinks& links, content::ModrinthClient& modrinth,
                                                const game::Game& game, std::string_view link);

// The available entries as items: by kind (mod, resourcepack, shader,
// datapack), then by the lower-cased display name, recipe order kept on ties.
std::vector<content::SpecItem> share_items(const OpenedShare& share);

// The id of the first instance (list order) whose received record carries
// `code`; damaged or unreadable records are passed over.
std::optional<std::string> instance_from_link(const game::Game& game, std::string_view code);

}  // namespace varu::online
