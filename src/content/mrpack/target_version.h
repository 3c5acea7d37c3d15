// The version an instance moves to, read once from its `.mrpack`: what the
// pack says about itself (opened and checked) and the SHA-512 of every file
// of its override folders, under the path the override folders give it
// ("client-overrides/" winning over "overrides/"). Nothing is written.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "content/mrpack/pack_info.h"
#include "core/async/cancel_token.h"
#include "core/endpoints.h"
#include "core/error.h"
#include "core/task.h"

namespace varu::content {

struct TargetVersion {
  PackInfo info;                                       // its `overrides` empty
  std::map<std::string, std::string> override_hashes;  // path -> SHA-512 hex
};

// The override files of `pack` and their hashes, in the walk's order of
// precedence. `Cancelled` between entries; `Io` on the pack when an entry
// can't be read to its end; "This modpack is damaged." for a damaged
// archive. Blocking.
core::Result<std::map<std::string, std::string>> list_override_hashes(const std::filesystem::path& pack,
                                                                      const core::async::CancelToken& cancel);

// Sets the task's step to "Reading the modpack", opens and checks the pack
// and lists its override hashes. Blocking: the task runs on the blocking
// pool.
core::Result<TargetVersion> read_new_modpack_version(const std::filesystem::path& pack, const core::TaskHandle& task,
                                                     const core::Endpoints& endpoints = core::Endpoints::process());

}  // namespace varu::content
