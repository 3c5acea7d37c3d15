// What a content file says about itself, read into its `FileMeta`: the
// metadata of mod jars ("fabric.mod.json", "quilt.mod.json", the two TOML
// files of Forge and NeoForge, "mcmod.info", the manifest for a build
// placeholder), and the icon it names, copied into the shared icon cache
// under the SHA-1 of its bytes. Read only; the icon cache is the only thing
// written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "content/content/index.h"
#include "core/error.h"
#include "core/json/document.h"

namespace varu::content {

// The metadata of a jar, or the error of opening it as an archive; every
// other problem only leaves fields empty.
core::Result<FileMeta> meta_from_jar(const std::filesystem::path& jar, const std::filesystem::path& icons_dir);

// Caches icon bytes as "{sha1}.png" in the icon folder and gives that name;
// nothing for fewer than 8 bytes or a failed write (logged at debug level).
// A file already there with the same size is kept; icons are cache files,
// renamed into place without a flush to the device.
std::optional<std::string> cache_icon(std::string_view bytes, const std::filesystem::path& icons_dir);

}  // namespace varu::content
