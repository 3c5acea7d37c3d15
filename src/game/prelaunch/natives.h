// Natives extraction: a version's natives jars unpacked into one shared
// folder per version id, store/natives/<id>, with the marker ".varu-natives"
// naming the jars it was built from. A folder whose marker matches is reused
// without opening a jar; any other is rebuilt beside it and swapped in whole,
// so readers see the old folder or the new one, never a half-built one.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/util/paths.h"
#include "game/meta/library_plan.h"

namespace varu::game {

class Game;

inline constexpr std::string_view kNativesMarker = ".varu-natives";

// One line "<sha1 or -> <jar path>" per jar, sorted bytewise, joined with a
// line feed, none after the last. Independent of jar order and exclusions.
std::string natives_fingerprint(std::span<const NativesEntry> jars);

// Unpacks the jars (paths relative to store/libraries) into the version's
// natives folder and answers it. Entries that are folders, start with one of
// the jar's exclusions or would leave the folder are skipped. Blocking.
core::Result<std::filesystem::path> extract_natives(const core::Paths& paths, std::string_view version_id,
                                                    std::span<const NativesEntry> jars);

// `extract_natives` under the game's "natives:<id>"
// lock, so two installs of one version never build the same folder at once.
core::Result<std::filesystem::path> extract_natives_locked(Game& game, std::string_view version_id,
                                                           std::span<const NativesEntry> jars);

}  // namespace varu::game
