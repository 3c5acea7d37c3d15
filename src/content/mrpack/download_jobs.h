// The download engine's jobs for the files a pack lists: every URL in the
// pack's order, the declared size unless it is 0, and the SHA-512 (else the
// SHA-1, with an info line) as the digest.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "content/mrpack/pack_info.h"
#include "core/download/item.h"
#include "core/error.h"

namespace varu::content {

// A hash that isn't hex of the right length is the `InvalidInput` of the
// hex reader.
core::Result<core::DownloadItem> pack_file_download_job(const PackFile& file, const std::filesystem::path& dest);

// Empties (a link is removed, not followed) and makes `staging`, then one
// job per planned download (file index into `files`, relative path), the
// k-th to the staging file named k. Blocking.
core::Result<std::vector<core::DownloadItem>> staged_download_jobs(
    const std::filesystem::path& staging, const std::vector<std::pair<std::size_t, std::string>>& downloads,
    const std::vector<PackFile>& files);

}  // namespace varu::content
