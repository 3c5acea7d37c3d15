// The managed mods and pack records around a retarget: the file names the
// managed mods record names (left out of the plan and deleted by the task),
// their removal with the records, and the filter that turns an install of a
// version the instance already holds into keeping that file.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "content/content/mods_index.h"
#include "content/compat/check.h"
#include "core/error.h"

namespace varu::content {

// Each file `managed-mods.json` records, and the same name with ".disabled".
// A record that can't be read is logged ("managed mods left in place, their
// record can't be read: {}") and gives none; a missing one gives none.
std::set<std::string> retarget_restore_managed(const std::filesystem::path& meta_dir);

// Deletes the managed files from `mods_dir`, then "managed-mods.json" and
// "managed-pack.json" from `meta_dir`, and "pack.json" too with
// `with_pack_state`. A file already gone is no error; another failure is
// `Io` on that file. Blocking.
core::Status managed_pack_remove(const std::filesystem::path& mods_dir, const std::filesystem::path& meta_dir,
                                 bool with_pack_state);

// Whether `change` is still needed: when a turned-off linked mod of its
// project is there (the first one), that file is appended to `turned_on`
// (once per file) and the change stays only for another version.
bool retarget_version_match(const std::vector<ScannedMod>& mods, std::vector<FileRef>& turned_on,
                            const VersionChange& change);

}  // namespace varu::content
