// Letting a spawn's offline players onto its dev server before the clients
// start: the server's Steward registers them as test players; when it
// can't, a server whose whitelist is on gets one `whitelist add` per name
// on its console.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "dev/manager/dev_manager.h"

namespace varu::dev {

// Whether `server.properties` text turns the whitelist on: its last
// `white-list` entry is "true" in any ASCII case.
bool whitelist_on(std::string_view properties);

// The names admitted on server `server_id` (none for an outside address):
// all of them when Steward's `test_players` "add" answers without an error
// (10 s); else, for a server that isn't a Velocity proxy, has a folder and
// whose whitelist is on, all of them once each "whitelist add {name}" went
// through the console (the first failure ends the spawn); else none. The
// lookup's error passes on. Blocking.
core::Result<std::vector<std::string>> admit_test_players(DevManager& manager,
                                                          const std::optional<std::string>& server_id,
                                                          const std::vector<std::string>& names);

}  // namespace varu::dev
