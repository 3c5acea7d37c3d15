// The update search for instances that follow a Modrinth modpack: for each,
// the newer version of the same project to offer, if any.
//
// The installed versions are fetched in one request; their pack files'
// SHA-1s are asked for the newest version once per release channel (at most
// three requests however many instances follow a pack). An answer counts
// only when it is of the same project, shares a loader with the installed
// version, is another version published strictly later and ships a
// `.mrpack`. An answer of other loaders (a pack that moved from one loader to
// another) leaves the choice to the project's version list.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "content/modrinth/client.h"
#include "core/error.h"

namespace varu::content {

// An instance following a Modrinth modpack version.
struct FollowedPack {
  std::string instance_id;
  std::string project_id;
  std::string version_id;
  bool operator==(const FollowedPack&) const = default;
};

// One instance that can be updated, and the version to offer.
struct PackUpdate {
  std::string instance_id;
  std::string installed_version_id;
  std::string version_id;
  std::string version_number;
  bool operator==(const PackUpdate&) const = default;
};

// {"instanceId", "installedVersionId", "versionId", "versionNumber"}.
nlohmann::ordered_json pack_update_json(const PackUpdate& update);

// One entry per followed instance with an update, in the order of
// `followed`; none and no request for an empty list. The first failing
// Modrinth request ends the search with its error; data that doesn't fit (no
// pack file, no SHA-1, no answer, a removed version) only means no update.
core::Result<std::vector<PackUpdate>> find_pack_updates(ModrinthClient& client,
                                                        const std::vector<FollowedPack>& followed,
                                                        const Cancel& cancel = {});

}  // namespace varu::content
