// The text under which two server addresses name one server: trimmed of
// white space, ASCII letters in lower case, a ":25565" ending (the game's
// default port) dropped. Nothing else changes: no brackets are added, a
// query stays.
#pragma once

#include <string>
#include <string_view>

namespace varu::core {

std::string server_address_key(std::string_view address);

}  // namespace varu::core
