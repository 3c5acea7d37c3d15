// The join address: query parameters that tell a server where a player
// joining from the launcher came from ("client", and "src", "ref", "_id"
// when the join carries them), added to the server address the game sends
// in its handshake. Only game versions from 26.4 on pass such an address
// through; older versions keep the plain one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "game/launch/launch_options.h"

namespace varu::game::launch {

// True for 26.4 and later: "26.4", "26.4.1", "26.5-rc-1", "27.1".
bool supports_join_params(std::string_view game_version);

// The address with the join parameters the address lacks, or nothing when
// it is to be used unchanged (an older version, an odd host, nothing to add,
// a query that doesn't decode, or a result over the handshake's 255
// characters).
std::optional<std::string> decorate_address(std::string_view game_version, std::string_view address,
                                            const launch::JoinContext& join);

}  // namespace varu::game::launch
