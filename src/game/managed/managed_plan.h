// Whether an instance made from the optimized pack needs its managed mods
// brought up to date before a launch: the wanted list from the signed
// content manifest for the instance's game version, checked against the
// instance's "managed-mods.json", and whether a wanted mod needs a newer
// Fabric loader than the instance has.
#pragma once

#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "core/security/content_manifest.h"
#include "game/instance/instance_config.h"
#include "game/instance/managed_record.h"
#include "game/state/managed_mods.h"

namespace varu::game {

namespace managed_plan {
struct NotApplicable {
  bool operator==(const NotApplicable&) const = default;
};
struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};
struct Update {
  std::vector<ManagedMod> wanted;
  bool move_loader = false;  // a newer Fabric loader first
  bool operator==(const Update&) const = default;
};
}  // namespace managed_plan
using ManagedPlan = std::variant<managed_plan::NotApplicable, managed_plan::UpToDate, managed_plan::Update>;

// The manifest's managed mods with a Fabric release for `game_version`, in
// manifest order, as the content side takes them.
std::vector<ManagedMod> managed_wanted(const core::security::ContentManifest& manifest, std::string_view game_version);

// Not applicable unless the instance follows the optimized pack, runs
// Fabric, and both a manifest and a record are at hand. Then an update with
// a loader move when the instance has no loader version or a wanted mod
// needs a newer one; else an update when the record isn't current; else up
// to date. The wanted list keeps the mods the record lists as the player's:
// the sync finds those copies itself, and brings the mod back once the
// player's copy is gone.
ManagedPlan plan(const InstanceConfig& config, const core::security::ContentManifest* manifest,
                 const std::optional<ManagedRecord>& record, const std::filesystem::path& mods_dir);

// `plan` with the record read from `record_path`; one that can't be read is
// logged ("managed mods left as they are: {}") and counts as none. Blocking.
ManagedPlan read_and_plan(const std::filesystem::path& record_path, const InstanceConfig& config,
                          const core::security::ContentManifest* manifest, const std::filesystem::path& mods_dir);

}  // namespace varu::game
