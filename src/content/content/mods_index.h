// The picture of an instance's mods that the compatibility checks, the
// content packs and the retarget plan start from: one record per mod file
// that `content.json` knows, with its title, Modrinth link and declarations.
// Reads only: no folder listing, no hashing, no write of `content.json`
// (the declaration cache may be filled on the way).
#pragma once

#include <vector>

#include "content/content/declared_scan.h"
#include "content/content/target.h"
#include "core/error.h"

namespace varu::content {

// One mod file: its name inside `mods` (".disabled" kept), title, what it
// declares, its link and whether it is turned on.
using ScannedMod = DeclaredFile;

// Every index entry under "mods/" (exact bytes; a subfolder stays in the
// name), in key order, with its declarations read on the blocking pool (a
// few files at a time). `content.json` is loaded without the content lock;
// a missing or damaged one gives an empty list. Blocking.
core::Result<std::vector<ScannedMod>> pack_mods_index(const ContentTarget& target, const DeclarationContext& context);

}  // namespace varu::content
