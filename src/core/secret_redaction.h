// The one table of secret shapes that text passes before it is written to
// `launcher.log` or leaves the machine (a log share, a feedback report):
// token-named JSON members, key/value pairs and query parameters, bearer
// values, Xbox Live authorization values, the game's token options
// (--accessToken, --session, --xuid, --clientId, --uuid-token), "Session ID
// is" lines, anything shaped like a JSON Web Token (signed, or encrypted as
// Xbox tokens are) and Microsoft refresh tokens. Each secret is replaced by
// `marker`; the names and separators around it stay. White space is the
// Unicode one. The patterns are compiled once per process; safe from any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace varu::core {

std::string redact_secrets(std::string_view text, std::string_view marker);

}  // namespace varu::core
