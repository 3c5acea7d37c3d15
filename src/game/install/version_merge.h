// The instance version document: a loader's document (the child) laid over
// the game version's own (the parent), and its stored copy `.varu/version.json`.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/util/paths.h"
#include "game/meta/version_json.h"

namespace varu::game {

// Child over parent: the child's id, the parent's `inheritsFrom`, each single
// field from the child when it has one, the child's libraries before the
// parent's (nothing dropped), and the argument lists joined parent first. An
// old parent with only "minecraftArguments" under a child with "arguments" is
// converted to the argument form first. The result holds either "arguments"
// or "minecraftArguments", never both. Never fails.
VersionJson merge_version_json(VersionJson child, VersionJson parent);

// Writes the document compactly and atomically to the instance's
// `.varu/version.json` (`Json` "version" or the write's `Io`); a file that
// already holds the same bytes is left untouched.
core::Status write_instance_version_json(const core::Paths& paths, std::string_view instance_id,
                                         const VersionJson& version);

}  // namespace varu::game
