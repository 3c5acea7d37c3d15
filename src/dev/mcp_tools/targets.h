// Target discovery: the dev servers' Steward plugins (their endpoint files,
// else their configured port; external servers by their Steward URL and
// token), the test clients' Steward mods and the user's running games (named
// by the launcher's control endpoint, else found in the instances folder),
// each with its tools listed, the usable ones merged. One discovery at a
// time; a snapshot under 300 ms old is shared by the callers of that moment.
// Each discovery publishes the tools signature when it changed and brings
// the tool watchers in line. Never fails: a source that fails gives no
// target, a target that can't be used keeps its reason in `error`.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <vector>

#include "core/async/cancel_token.h"
#include "dev/manager/dev_manager.h"
#include "dev/mcp_tools/client_files.h"
#include "dev/mcp_tools/targets_state.h"

namespace varu::dev {

SharedSnapshot list_targets(DevManager& manager, TargetsState& state);

// The snapshot of a discovery less than 2 s old (whole seconds; a clock that
// went back counts as under), else a new discovery.
SharedSnapshot recent_targets(DevManager& manager, TargetsState& state);

// {id, name, kind, origin, url, version?, pid?, state?, found, tools,
// error?}; never the token or the key.
nlohmann::ordered_json target_json(const Target& target);
nlohmann::ordered_json targets_json(const std::vector<Target>& targets);

// A game whose id a target of another origin has becomes "game:{id}"; of the
// targets sharing a url, each after the first gets the port error.
void mark_target_conflicts(std::vector<Target>& targets);

// The test clients that neither stopped nor crashed and hold a Steward
// connection, in registry order.
std::vector<Target> test_client_targets(DevManager& manager);

// The running games the launcher names through `app.json` in `data_dir`;
// when that endpoint can't be used, the games of the instances scan.
std::vector<GameCandidate> find_games(const std::filesystem::path& data_dir, const TargetsLimits& limits);

// Repeats discovery every refresh period while an agent's event stream is
// open, and otherwise ends every watcher, until `shutdown` fires.
void start_target_refresher(DevManager& manager, TargetsState& state, const core::async::CancelToken& shutdown);

}  // namespace varu::dev
