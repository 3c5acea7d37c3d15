// The device-code sign-in: a short code to enter on any device, then polls
// of Microsoft's token endpoint until the player signed in, declined, or the
// code expired. Its waits count in the endpoints' `poll_second` (one second
// outside tests).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "auth/accounts.h"
#include "auth/msa.h"
#include "core/task.h"

namespace varu::auth::msa {

// The `login_device_code` event: {"userCode", "verificationUri",
// "expiresIn", "message"}, `message` null when Microsoft gave none.
nlohmann::ordered_json device_code_event_json(const DeviceCode& code);

core::Result<AccountInfo> sign_in_with_device_code(accounts::Accounts& store, const std::string& client_id,
                                                   const core::TaskHandle& task);

}  // namespace varu::auth::msa
