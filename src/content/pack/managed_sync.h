// The managed mods sync: brings the launcher's managed mods of one instance
// in line with the wanted list of the signed content manifest. New or
// changed releases are downloaded into ".varu/staging/managed", checked by
// SHA-512 and then SHA-1, and swapped into the mods folder (the files they
// replace parked in ".varu/staging/managed-old" until the record is
// written); mods no longer wanted are taken out; a wanted mod whose id a jar
// of the player's already declares is left to that jar ("foreign"); a
// managed mod the player turned off is never updated. The managed mods'
// Modrinth dependencies are installed as the pack "varu-managed" with its
// state in "managed-pack.json". The outcome is recorded in
// "managed-mods.json".
//
// Blocks its thread; file work runs on it in order. The caller holds the
// instance's pack lock and hands its guard in.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "content/content/install.h"
#include "content/content/target.h"
#include "content/pack/lock.h"
#include "core/error.h"
#include "core/task.h"
#include "core/util/paths.h"
#include "game/instance/managed_record.h"
#include "game/state/managed_mods.h"

namespace varu::content {

struct ManagedSyncResult {
  std::vector<std::string> notes;
  game::ManagedRecord record;
  bool changed = false;
};

// The sync of the instance `target` (its loader version is the one the
// dependencies are resolved against). Errors end it as the failing step
// left things (see the code's steps); after a failed dependency step the
// mods folder is put back as it was before the swap.
core::Result<ManagedSyncResult> managed_mods_sync(const ContentTarget& target, const InstallServices& services,
                                                  const std::vector<game::ManagedMod>& wanted,
                                                  const core::TaskHandle& task, const PackLockGuard& held);

// The updater the game side calls: takes the instance's pack lock (waiting
// while another pack run holds it), runs the sync for the game version and
// loader version of the call, and answers notes, the managed mods now in
// place (id to version) and whether anything changed.
game::ManagedModsUpdater managed_mods_updater(core::Paths paths,
                                              std::function<std::shared_ptr<const InstallServices>()> services);

}  // namespace varu::content
