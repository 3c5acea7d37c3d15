// What an update to another version of the instance's modpack would do,
// worked out before it, changing nothing: the comparison's report and
// conflicts, the player's own mods that will have problems with the target
// version, how many content files are the player's own, and what the update
// would download or could restore. Blocking: the plan task runs on the
// blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "content/content/install.h"
#include "content/content/listing.h"
#include "content/content/target.h"
#include "content/mrpack/backup.h"
#include "content/mrpack/compare.h"
#include "content/mrpack/record.h"
#include "content/resolve/outcomes.h"
#include "core/error.h"
#include "core/task.h"

namespace varu::content {

struct UpdatePreview {
  PackVersion from;
  PackVersion to;
  bool older = false;  // the target was published before the installed version
  UpdateReport changes;
  std::vector<std::string> conflicts;
  std::vector<FileReport> clashes;
  std::uint64_t own_files = 0;
  std::uint64_t download_bytes = 0;
  std::uint64_t restore_bytes = 0;
  std::vector<ReplacedLink> replaced_links;  // the player's links the pack's files replace
};

// The instance's mods, resource packs and shader packs, in that order, after
// having them identified on Modrinth (a failure there only logs).
core::Result<std::vector<ContentItem>> list_instance_content(const ContentTarget& target, ModrinthClient& client,
                                                             const core::async::CancelToken& cancel);

// "{kind folder}/{file}".
std::string content_name(const ContentItem& item);

// Content name -> Modrinth project of the entries linked on Modrinth.
IdentifiedFiles identified_files(const std::vector<ContentItem>& entries);

// Neither accounted for by the pack nor deleted by the update.
bool outside_pack(const UpdatePlan& plan, const std::string& name);

// The player's own enabled mod jars that have problems with the target
// version: their declarations and the pack side's (local jars read in
// parallel, pack jars to be downloaded read remotely, at most 8 at a time)
// judged by the resolver; then the pack's mods that need a mod none of the
// files after the update provides. Empty for a vanilla target or without
// own or pack mods.
core::Result<std::vector<FileReport>> check_declared_mods(const std::vector<ContentItem>& entries,
                                                          const PackInfo& target_pack, const UpdatePlan& plan,
                                                          const ContentTarget& target, const InstallServices& services,
                                                          const core::async::CancelToken& cancel);

// The preview of an update to the pack at `pack` (the target version named
// by `target_link` when it is a Modrinth version). `followed` is the
// Modrinth version the instance follows, when it follows one: a record
// written by the install names none, so `from` and `older` go by it.
// Listing the content, reading the target and comparing must succeed; a
// failed check of the player's mods only logs and leaves `clashes` empty.
core::Result<UpdatePreview> check_player_mods(const InstallServices& services, const ContentTarget& target,
                                              const PackRecord& current, const std::optional<PackLink>& followed,
                                              const std::optional<PackLink>& target_link,
                                              const std::filesystem::path& pack, const core::TaskHandle& task);

}  // namespace varu::content
