// Opening and checking a `.mrpack` file: `open_modpack` turns a path into
// the pack's `PackInfo`, or refuses the file with one coded error that says
// why (`modpack_invalid`, `modpack_curseforge`, `modpack_too_new`,
// `modpack_unsupported`, `modpack_two_loaders`, `modpack_has_programs`,
// `modpack_insecure`; `Io` when the file or its index can't be read; the
// `InvalidInput` of `split_relative_path` for an unsafe file path).
// `check_modpack_index` is the part that needs only the index's bytes.
//
// Nothing is written or downloaded: download hosts outside the trusted four
// are only collected in `foreignHosts` for the caller to ask about. Both
// block; the async side runs them on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "content/mrpack/pack_info.h"
#include "core/endpoints.h"
#include "core/error.h"

namespace varu::content {

// The largest index read, its size included.
inline constexpr std::uint64_t kMaxIndexBytes = 33'554'432;

core::Result<PackInfo> check_modpack_index(std::string_view bytes,
                                           const core::Endpoints& endpoints = core::Endpoints::process());

core::Result<PackInfo> open_modpack(const std::filesystem::path& pack,
                                    const core::Endpoints& endpoints = core::Endpoints::process());

// A path a pack may not list (lowercased): it ends in a program's suffix, or
// a part of it ends in ".app".
bool is_program_path(std::string_view lower_path);

}  // namespace varu::content
