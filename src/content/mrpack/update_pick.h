// Whether installed content files have a newer Modrinth version that fits
// their instance, and which: the one update lookup that the content update
// check and the content update share.
//
// The files are grouped by the release channel of their installed version
// (a release asks for releases only, a beta for releases and betas, anything
// else for all three), so one call makes at most one update request per
// channel (more only past the client's 500 hashes a request). An answer is
// kept only when it is another version, published strictly later (a date
// that doesn't read counts as the Unix epoch) and has at least one file.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "content/content/index.h"
#include "content/modrinth/client.h"
#include "content/util/content_kind.h"
#include "content/util/file_names.h"
#include "game/loader.h"

namespace varu::content {

// One installed file that may have an update.
struct UpdateCandidate {
  std::string key;   // its `content.json` key, "{folder}/{name}"
  std::string sha1;  // hex as the index records it, either case
  Identified link;   // the installed version
  bool operator==(const UpdateCandidate&) const = default;
};

// SHA-1 in lowercase hex to the newer version to offer.
using UpdatesBySha1 = std::map<std::string, Version>;

// The loader names an update of `kind` is looked for with: resource packs
// "minecraft", "vanilla", "canvas"; shader packs "iris", "optifine"; data
// packs "datapack"; mods and every other kind the names the instance's
// loader accepts for its game version (none for vanilla).
std::vector<std::string> content_kind_loaders(ContentKind kind, game::Loader loader, std::string_view game_version);

// The content kind of a content folder's files.
ContentKind content_folder_kind(ContentFolder folder);

// Asks Modrinth, one request per channel group, for the newest version of
// each candidate's file for `game_version` (in Modrinth's form) and the
// kind's loaders. No candidates: no request. The first failing request is
// the error and nothing is answered.
core::Result<UpdatesBySha1> pick_update_version(ModrinthClient& client, ContentKind kind, std::string_view game_version,
                                                game::Loader loader, const std::vector<UpdateCandidate>& candidates,
                                                const Cancel& cancel = {});

}  // namespace varu::content
