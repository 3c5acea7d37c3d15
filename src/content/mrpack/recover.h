// Linking a pack file to the Modrinth version it was published as: the
// file's SHA-1, one lookup of such hashes on Modrinth, and the periodic run
// that makes imported packs Modrinth knows followed and searches every
// followed pack for an update.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/modrinth/client.h"
#include "content/mrpack/followed_updates.h"
#include "content/mrpack/record.h"
#include "core/error.h"
#include "game/state/game.h"

namespace varu::content {

// The SHA-1 of the whole file, 40 lowercase hex digits, read 256 KiB at a
// time; `Io` on the path. Blocking.
core::Result<std::string> pack_file_sha1(const std::filesystem::path& file);

// For each hash Modrinth knows as the file of a version, when that file
// (the first whose SHA-1 matches, letter case aside) is named "….mrpack":
// the version's project and id. One request; none for an empty list. The
// client's error as it is.
core::Result<std::unordered_map<std::string, PackLink>> recover_modpack_record(ModrinthClient& client,
                                                                               const std::vector<std::string>& hashes,
                                                                               const Cancel& cancel = {});

// One run of the periodic modpack check. Goes over the instances in list
// order, leaving out those whose `checkPackUpdates` is false: a `modrinth`
// source is followed; an instance without a source whose record has a
// `sourceSha1` but no link is looked up on Modrinth and, when found, made to
// follow that version (the record's link first, then `instance.json` under
// the instance-record lock, read afresh) and searched in this same run.
// Answers the updates of every followed instance.
//
// Fails when the instances can't be listed, when the record of an instance
// without a source can't be read (a damaged one included) and when the
// update search fails. A failed lookup is logged and changes nothing; a
// failure to follow one instance is logged and the next is tried. Blocks;
// log target `varu_launcher_lib::commands::modpack`.
core::Result<std::vector<PackUpdate>> rebuild_modpack_record(const std::shared_ptr<game::Game>& game,
                                                             ModrinthClient& client, const Cancel& cancel = {});

}  // namespace varu::content
