// Applying one set of a content pack to an instance: the set's mods with the
// dependencies the resolver chooses are installed and kept up to date, what
// the pack put in and no longer needs is taken out, and both the player's own
// mods and the pack mods the player deleted are left alone. What the pack
// owns and what the player declined lives in the pack's state file
// (state.h); each pack keeps its own ("pack.json" for the optimized pack,
// "managed-pack.json" for the managed mods' dependencies).
//
// Runs inside a task, with the steps "checkingPack", "resolvingPack" and
// "installingPack", then the installer's own. Blocks its thread. The caller
// holds the instance's pack lock (lock.h) and hands its guard in.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/content/install.h"
#include "content/content/pack_definition.h"
#include "content/content/target.h"
#include "content/pack/lock.h"
#include "content/pack/state.h"
#include "content/resolve/problem.h"
#include "content/resolve/why.h"
#include "core/error.h"
#include "core/task.h"

namespace varu::content {

inline constexpr std::string_view kManagedPackId = "varu-managed";

struct HeldBackEntry {
  std::string project_id;
  std::string title;
  std::string version;  // the version kept; empty when none is known
  std::string newer;    // empty when none is known
  Why verdict;
  bool operator==(const HeldBackEntry&) const = default;
};

struct PrereleaseEntry {
  std::string title;
  std::string version;
  Why verdict;
  bool operator==(const PrereleaseEntry&) const = default;
};

struct LeftOutEntry {
  std::string title;
  Why verdict;
  bool operator==(const LeftOutEntry&) const = default;
};

struct PackReport {
  std::vector<std::string> added;    // requested mods installed anew
  std::vector<std::string> updated;  // requested mods installed over their file
  std::vector<std::string> removed;  // mods this run took out
  std::vector<LeftOutEntry> left_out;
  std::vector<HeldBackEntry> held_back;
  std::vector<PrereleaseEntry> prereleases;
  std::vector<Why> conflicts;  // declared conflicts among the picks
  bool operator==(const PackReport&) const = default;
};

// How the set's mods and the owned mods stand before resolving (project ids,
// in the order they were met).
struct PackSorting {
  std::vector<std::string> wanted;          // to resolve
  std::vector<std::string> newly_declined;  // top-level pack mods the player deleted
  std::vector<std::string> dropped;         // owned top-level mods the set no longer lists, installed
  std::vector<std::string> forgotten;       // owned mods the set no longer lists, not installed
  bool operator==(const PackSorting&) const = default;
};

PackSorting pack_sort_mods(const PackSet& set, const PackState& state, const std::set<std::string>& installed_ids);

// Owned dependencies no pick needs any more, as (project id, the ids its
// file answers to): a picked project is dropped; one that a mod of the
// player's declares a dependency on is needed (it stays and becomes the
// player's); the rest are to be removed. Gives (to remove, needed).
std::pair<std::vector<std::string>, std::vector<std::string>> split_needed_by_user(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& pairs, const std::set<std::string>& picked_ids,
    const std::set<std::string>& user_needs);

// Applies `set` of pack `pack_id` with the state in `state_file`. Errors are
// those of the step that failed (state file, identification, the mods
// index, the resolver, removal, state write, install); `Cancelled` when the
// task was cancelled by the end of resolving (nothing changed on disk but
// the Modrinth links).
core::Result<PackReport> pack_install(const ContentTarget& target, const InstallServices& services,
                                      std::string_view pack_id, const std::filesystem::path& state_file,
                                      const PackSet& set, const core::TaskHandle& task, const PackLockGuard& held);

// `pack_install` with the instance's "pack.json".
core::Result<PackReport> pack_apply(const ContentTarget& target, const InstallServices& services,
                                    std::string_view pack_id, const PackSet& set, const core::TaskHandle& task,
                                    const PackLockGuard& held);

}  // namespace varu::content
