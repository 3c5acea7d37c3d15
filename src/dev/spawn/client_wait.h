// The wait that follows one started test client until it is in game on its
// target, or says why it isn't, in words a developer or an agent can act
// on. Two watchers run side by side: the client's state, with a short grace
// for a client that falls back to the menu after joining and tries again,
// and its log, read for a disconnect while it joins. A client in the menu
// counts as back from a join once it reported joining, or once its log shows
// the game's connect line: a join refused at login can come and go between
// two reads of the client's connection file.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "dev/clients/headless_clients.h"
#include "dev/manager/dev_manager.h"
#include "dev/spawn/join_waits.h"
#include "dev/spawn/join_watch.h"

namespace varu::dev {

// Nothing once the client is in game (and, with `check`, landed where it
// should); else `dev_client_join_failed` (a disconnect while joining, or
// back in the menu), `dev_client_timeout` (not in game after `limit`, naming
// the state), `dev_client_crashed` (it stopped), or the landing check's
// error. Blocks: run it on the blocking pool.
core::Status wait_client_in_game(DevManager& manager, const std::shared_ptr<TestClient>& client,
                                 std::chrono::seconds limit, const std::optional<JoinCheck>& check,
                                 const JoinWaits& waits = {});

}  // namespace varu::dev
