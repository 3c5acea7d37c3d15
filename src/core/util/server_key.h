// The comparison key of a Minecraft server address: two addresses with one
// key are one server (the launcher's server list, the join record, the
// directory lookup, the synced settings).
#pragma once

#include <string>
#include <string_view>

namespace varu::core {

// The address trimmed of Unicode white space, ASCII letters in lower case,
// and a literal ":25565" ending (the default port) dropped. Nothing else is
// parsed: brackets, trailing dots and other ports stay as they are, and
// ":25565" alone gives the empty key.
std::string server_address_key(std::string_view address);

}  // namespace varu::core
