// Linking a pack file to the Modrinth version it was published as: the
// file's SHA-1, and one lookup of such hashes on Modrinth.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/modrinth/client.h"
#include "content/mrpack/record.h"
#include "core/error.h"

namespace varu::content {

// The SHA-1 of the whole file, 40 lowercase hex digits, read 256 KiB at a
// time; `Io` on the path. Blocking.
core::Result<std::string> pack_file_sha1(const std::filesystem::path& file);

// For each hash Modrinth knows as the file of a version, when that file
// (the first whose SHA-1 matches, letter case aside) is named "….mrpack":
// the version's project and id. One request; none for an empty list. The
// client's error as it is.
core::Result<std::unordered_map<std::string, PackLink>> recover_modpack_record(ModrinthClient& client,
                                                                               const std::vector<std::string>& hashes,
                                                                               const Cancel& cancel = {});

}  // namespace varu::content
