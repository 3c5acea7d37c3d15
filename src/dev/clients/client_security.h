// The security-rule gate test clients pass before they launch: the same test
// as a game launch's, with its own log line.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "game/security/security_eval.h"

namespace varu::dev {

// Nothing when no match blocks; else logs a warning (target
// "varu_dev::clients::launch") naming `name`, the first blocking rule and
// its message, and answers that rule's `security_blocked` error.
core::Status check_client_security(std::vector<game::SecurityNotice> matches, std::string_view name);

}  // namespace varu::dev
