// Files taken out of an installer jar: the library files it carries, put
// into the shared store with their digests checked, and the data files its
// processors read, put into the run's work folder. Blocking.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/util/paths.h"
#include "game/forge/data_values.h"
#include "game/forge/install_profile.h"

namespace varu::game::forge {

// Puts every carried file (`contents.files`, in path order) into
// store/libraries: a copy already there is kept when it has the SHA-1 that
// the profile's or version's library records expect (or when they expect
// none); otherwise the entry is read, checked (HashMismatch {"{entry} in
// {jar}"}) and written atomically. Gives each path's SHA-1 and size. Without
// carried files the jar isn't opened.
core::Result<std::map<std::string, CarriedFile>> unpack_installer_files(const core::Paths& paths,
                                                                        const std::filesystem::path& jar,
                                                                        const InstallerContents& contents);

// Writes each (entry name, destination) of the jar atomically, in order; an
// empty list doesn't open the jar. A missing entry is
// "loader_installer_broken".
core::Status extract_installer_entries(const std::filesystem::path& jar,
                                       const std::vector<std::pair<std::string, std::filesystem::path>>& entries);

}  // namespace varu::game::forge
