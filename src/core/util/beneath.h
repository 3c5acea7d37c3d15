// File work inside a folder that must not leave it: a server's folder,
// which links made by its owner (or by another user who can write in it)
// may try to send elsewhere. Blocking.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace varu::core {

// `write_private_file` of `folder / name`, where a link is written through
// to the file it leads to when that lies inside `folder` (a server's
// `server.properties` kept elsewhere in its folder). A link leading out of
// `folder`, or nowhere, is left as it is and nothing is written: the answer
// is then false.
Result<bool> write_private_file_within(const std::filesystem::path& folder, const std::filesystem::path& name,
                                       std::string_view bytes);

}  // namespace varu::core
