// The account store of the desktop application: the sign-in endpoints from
// the endpoints table, the accounts view sent to the front end as
// `accounts_changed`, the sign-in tasks in the application's task registry,
// and the browser, event and window hooks of the sign-in.
#pragma once

#include <filesystem>
#include <memory>

#include "auth/accounts.h"
#include "desktop/app.h"

namespace varu::app {

class CoreState;

// Reads `accounts.json` and makes the store. Also adds the sign-in rules to
// the log's redaction passes.
core::Result<std::shared_ptr<auth::accounts::Accounts>> load_account_store(desktop::App& app, const CoreState& core,
                                                                         const std::filesystem::path& root);

}  // namespace varu::app
