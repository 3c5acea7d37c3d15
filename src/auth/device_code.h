// The device-code sign-in: a short code to enter on any device, then polls
// of Microsoft's token endpoint until the player signed in, declined, or the
// code expired. Its waits count in the endpoints' `poll_second` (one second
// outside tests).
#pragma once

#include "auth/accounts.h"
#include "core/task.h"

namespace varu::auth::msa {

core::Result<AccountInfo> sign_in_with_device_code(accounts::Accounts& store, const std::string& client_id,
                                                   const core::TaskHandle& task);

}  // namespace varu::auth::msa
