// New instances from the front end's requests: the record a new instance
// starts with, and the duplicate of an instance under a new name with a
// fresh history, its files copied by a task of its own. (The start of a new
// instance's install is `create_instance` of `game/install/install_task.h`.)
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/document.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_summary.h"
#include "game/state/game.h"

namespace varu::game {

// The `spec` of `instance_create`; keys it doesn't list are ignored.
struct CreateInstance {
  std::string name;
  std::string game_version;
  std::optional<InstanceLoader> loader;
  std::optional<std::string> icon;
  std::optional<std::string> group;
};
core::json::Read<CreateInstance> read_create_instance(const core::json::Value& v);

// The record a new instance starts with (name already checked and trimmed):
// a vanilla loader loses its version, a blank group is no group.
InstanceConfig config_for_create(const CreateInstance& spec, std::string trimmed_name);

// Copies the instance `source_id` as a new instance named `new_name`
// (checked and trimmed): a fresh creation time, no play history, no last
// server, no source or import record; the copy's logs are marked as copied
// for the server-time backfill. The files are copied by the "duplicate"
// task (title copy {name} "Copying {}"), which announces the copy as
// installing; answers the new instance's summary.
core::Result<InstanceSummary> duplicate_instance(const std::shared_ptr<Game>& game, std::string_view source_id,
                                                 std::string_view new_name);

}  // namespace varu::game
