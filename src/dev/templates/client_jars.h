// The jars of a test client's mods folder: which names are mods and which
// are the Steward client mod, the placing of the Steward client jar (older
// ones taken out), and the deletion and copying of the workspace's client
// mod jars. Every copy lands by rename, so the folder never holds a partly
// written jar. Blocking file work.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varu::dev {

// Ends in ".jar" and holds none of "-sources", "-javadoc" and "-dev".
bool is_mod_jar_name(std::string_view name);
// A mod jar name that starts with "steward-" but not "steward-server".
bool is_steward_client_jar_name(std::string_view name);

// Copies `file` into `folder` under its own name (see `jar_file_name`):
// into a temporary sibling, then renamed over the target. `Io` on the
// source when it can't be opened, on the temporary file when the copy
// fails, on the target when the rename fails.
core::Status copy_into_folder(const std::filesystem::path& file, const std::filesystem::path& folder);

// Creates `mods`, deletes the other Steward client jars in it and copies
// `jar` in. Errors are `Io` on the folder or on the file concerned.
core::Status place_steward_client_jar(const std::filesystem::path& jar, const std::filesystem::path& mods);

// Creates `mods`, deletes the files named in `remove` (a missing one is no
// error) and copies `copy` in, in order. A name that isn't one plain file
// name (empty, ".", "..", or holding "/") is passed over: nothing outside
// the folder is ever deleted.
core::Status sync_mods_folder(const std::vector<std::filesystem::path>& copy, const std::vector<std::string>& remove,
                              const std::filesystem::path& mods);

// True for one plain file name: not empty, not "." or "..", no "/" or NUL.
bool is_plain_file_name(std::string_view name);

}  // namespace varu::dev
