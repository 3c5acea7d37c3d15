// The log target of the server ping: its cache and admission, the SRV
// look-up and the exchange with a server.
#pragma once

#include <string_view>

namespace varu::online {

inline constexpr std::string_view kPingLogTarget = "varu_online::ping";

}  // namespace varu::online
