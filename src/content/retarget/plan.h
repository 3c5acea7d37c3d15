// The retarget plan: what moving an instance to another game version or
// loader does to its mods, worked out before anything changes (apart from
// linking files to Modrinth): the versions to install, the mods that keep
// theirs, the mods to turn off and why, the turned-off mods the new set needs
// back, and the mods nobody can check. Managed mods take no part: every
// retarget clears them, and the next launch syncs them for the new version.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "content/content/install.h"
#include "content/content/target.h"
#include "content/compat/check.h"
#include "content/resolve/why.h"
#include "core/error.h"

namespace varu::content {

struct TurnedOffMod {
  std::string file;  // empty when the mod has no file to name
  std::string title;
  Why why;
  bool operator==(const TurnedOffMod&) const = default;
};

struct RetargetPlan {
  std::string game_version;
  game::Loader loader = game::Loader::Vanilla;
  std::optional<std::string> loader_version;
  std::vector<VersionChange> changes;
  std::vector<std::string> kept;  // titles
  std::vector<TurnedOffMod> turned_off;
  std::vector<FileRef> unchecked;
  std::size_t left_off = 0;
  std::vector<FileRef> turned_on;
  bool pack = false;
  bool leaves_pack = false;
  bool operator==(const RetargetPlan&) const = default;
};

// The version of a jar's first declared mod cut before the first "+"; none
// when there is no such mod, it has no version, or nothing is before "+".
std::optional<std::string> declared_for_retarget(const std::vector<ModVersion>& mods);

// The plan for moving `current` to `next` (the same folders, the new game
// version, loader, loader version and Java). `pack_project_ids`: what the
// content pack will provide on the new target. Errors: identification, the
// mods index and the resolver's.
core::Result<RetargetPlan> content_retarget_plan(const ContentTarget& current, const ContentTarget& next,
                                                 const InstallServices& services,
                                                 const std::set<std::string>& pack_project_ids, bool leaves_pack,
                                                 const Cancel& cancel = {});

// The front end's form: gameVersion, loader, loaderVersion (null when none),
// changes, kept, turnedOff, unchecked, leftOff, turnedOn (left out when
// empty), pack, leavesPack (only when true).
nlohmann::ordered_json retarget_plan_json(const RetargetPlan& plan);

}  // namespace varu::content
