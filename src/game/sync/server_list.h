// The server list the instances that take part share (the store's
// `servers.dat`): the identity of an entry (its key: the address key, made
// unique within a list by an occurrence number), the digest of its content
// (its fingerprint), the marks an instance's snapshot keeps, the three-way
// merge after a game, and the two views the launcher's own server commands
// use. Entries are kept whole, with every tag they have.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/paths.h"
#include "game/instance/instance_config.h"
#include "game/instance/join.h"
#include "game/sync/sync_store.h"

namespace varu::game::sync {

// One key per entry: the base key, then "{}#2", "{}#3", ... for later
// entries with the same base key.
std::vector<std::string> server_keys(const ServerEntries& entries);
// SHA-1 (lowercase hex) of the entry's tags by name (the last of a repeated
// name), a `hidden` integer 0 left out, as an uncompressed NBT document; of
// no bytes when that can't be encoded.
std::string server_fingerprint(const core::NbtCompound& entry);
std::vector<Mark> server_marks(const ServerEntries& entries);

// The new shared list after a game: the instance's order, the store's
// version of entries the game didn't change, the instance's of those it
// added or changed, without those the game or another instance removed;
// then the entries only the store has.
ServerEntries merge_server_lists(const std::vector<Mark>& marks, const ServerEntries& instance,
                                 const ServerEntries& store);

// The folder whose `servers.dat` is the instance's list: the store when the
// instance takes part, the servers kind is on and the store has a list;
// the instance's game folder otherwise. Blocking.
core::Result<std::filesystem::path> instance_servers_dir(const core::Paths& paths, std::string_view id,
                                                         const InstanceConfig& config);
// Adds a server to the shared list when it is the instance's list: true
// when the shared list handled it (added, or already listed), false when
// the instance keeps its own list (or the store has none yet). Blocking.
core::Result<bool> add_synced_server(const core::Paths& paths, std::string_view id, const InstanceConfig& config,
                                     std::string_view name, std::string_view address);

}  // namespace varu::game::sync
