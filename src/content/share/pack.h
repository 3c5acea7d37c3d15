// The modpack a shared instance is installed through: the plan of its
// Modrinth files, a real ".mrpack" written for it (the index, then the
// recipe's configuration files under "overrides/"), its place in the cache,
// and turning off what the sharer had turned off once the files are in.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/mrpack/pack_info.h"
#include "content/share/spec.h"
#include "core/error.h"
#include "game/loader.h"

namespace varu::content {

// What the share commands chose on Modrinth for one content entry.
struct ShareVersionFile {
  std::string url;
  std::optional<std::string> sha512;
  std::uint64_t size = 0;
};

// The plan: one file per pair, in order, at the entry's kind folder and file
// name, with the entry's SHA-1 and the version file's URL, SHA-512 and size.
PackInfo share_spec_to_entries(const Spec& spec, const std::vector<std::pair<SpecContent, ShareVersionFile>>& pairs,
                               std::uint64_t version);

// "modrinth.index.json" of a plan: keys sorted at every level, two-space
// indent, no line break at the end.
std::string share_pack_index(const PackInfo& plan);

// Writes the pack through a temporary sibling and a rename; a failure
// leaves no temporary file and an older pack as it was.
core::Status write_share_pack(const Spec& spec, const PackInfo& plan, const std::filesystem::path& target);

// <folder>/shares/<code>-<version>.mrpack
std::filesystem::path share_pack_path(const std::filesystem::path& folder, std::string_view code, std::uint64_t version);

// Renames each turned-off entry's file to "<name>.disabled" (replacing one
// there) when it is a regular file (links not followed) reached beneath the
// game folder as `find_game_file` reaches it (nothing beyond a folder linked
// out); anything else is passed over, a failed rename only logged.
void turn_off_disabled(const Spec& spec, const std::filesystem::path& game_dir);

// The game's loader of a recipe's loader.
game::Loader spec_game_loader(SpecLoaderKind kind);

// The project's title, or the entry's file name when the map has none.
std::string display_name_lookup(const std::map<std::string, std::string>& titles, const SpecContent& entry);

// `share_no_record` "This instance wasn't made from a link."
core::CoreError err_share_no_record();

}  // namespace varu::content
