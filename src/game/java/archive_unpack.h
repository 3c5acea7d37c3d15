// Unpacking a downloaded runtime archive (ZIP or gzip-compressed tar) into a
// folder with the archive's top folder dropped, so that `<folder>/bin/java`
// is the runtime's java. Entry names that climb out are skipped; an entry
// that would be written through a link, or a link that leads out (alone or
// with others), fails the unpack. What an archive may unpack to is bounded
// (2 GiB in all, and each zip entry by its compressed size).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/util/extract_folder.h"

namespace varu::game::java {

// The entry path without its first component; "." parts skipped; none for
// a root, a ".." or the top folder itself.
std::optional<std::filesystem::path> strip_top_folder(std::string_view entry_path);

using core::link_stays_inside;

// True when `path`, with every link that already exists on the way resolved,
// lies inside `root` (given already resolved, e.g. by weakly_canonical).
// Each link passes `link_stays_inside` on its own, but one made inside a
// folder another link points at, or one that goes through a link made
// later, can still lead out; this check on the real file system catches
// those before anything is written.
bool resolves_inside(const std::filesystem::path& root, const std::filesystem::path& path);

core::Status extract_zip_archive(const std::filesystem::path& archive, const std::filesystem::path& folder);
core::Status extract_tar_gz_archive(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace varu::game::java
