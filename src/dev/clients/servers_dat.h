// The server list a test client starts with: its `servers.dat` with the
// target server listed and its resource pack accepted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::dev {

// The new bytes of `servers.dat` from the previous ones, plain or gzip,
// written by the game's writer (`game::encode_servers_dat`); missing or
// unreadable bytes count as an empty list. The entry whose `ip` is `address`
// gets `acceptTextures` 1 and `hidden` 0, all else unchanged; without one,
// {name, ip, acceptTextures 1, hidden 0} goes first in the list. Like the
// game, it keeps only the list's server compounds.
core::Result<std::string> write_servers_dat(const std::optional<std::string>& previous, std::string_view address,
                                            std::string_view name);

}  // namespace varu::dev
