// Brings a remote file into a cache folder of the dev home under a safe
// name and makes sure it is the expected file: the download engine checks
// size, SHA-1 and SHA-512; SHA-256 is checked here after the transfer, and a
// file that fails it is deleted so the next call fetches it again.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/download/batch.h"
#include "core/error.h"
#include "core/task.h"
#include "dev/sources/source_types.h"

namespace varu::dev::sources {

// "/", ":", "\" and NUL become "_", leading "." are dropped, and an empty
// result is "download.jar".
std::string safe_file_name(std::string_view name);

// The verified file `cache_dir / safe_file_name(file.name)`. A file without a
// digest that is already there is used as it is. A URL that is neither https
// nor loopback http is `InvalidData` before any request; a malformed SHA-1 or
// SHA-512 text is the `InvalidInput` of `parse_hex_digest`. Blocks until the
// transfer ends: call it on the blocking pool.
core::Result<std::filesystem::path> download_verified_file(const std::filesystem::path& cache_dir,
                                                           const core::Downloader& downloader,
                                                           const RemoteFile& file, const core::TaskHandle& task);

}  // namespace varu::dev::sources
