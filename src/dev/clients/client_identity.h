// Who a test client plays as and what it inherits from the user's game: the
// offline launch identity of a player name, and the graphics backend an
// `options.txt` asks for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "game/launch/launch_session.h"

namespace varu::dev {

// The name, the name-based (version 3) UUID of "OfflinePlayer:{name}" as 32
// lowercase hex digits without hyphens, the access token "0" and the user
// type "msa"; no xuid, no client id.
game::launch::LaunchSession offline_identity(std::string_view name);

// The value of the first line starting "preferredGraphicsBackend:", trimmed
// of white space and then of quotes; none without such a line, or when the
// value is empty or holds anything but ASCII letters, digits and "_".
std::optional<std::string> preferred_graphics_backend(std::string_view options_txt);

}  // namespace varu::dev
