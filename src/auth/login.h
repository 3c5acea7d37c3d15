// A first Microsoft sign-in: the login task and the current login, the
// completion that turns Microsoft's token answer into an account record and
// its tokens (the rest of the chain and the profile), storing the new account
// as the active one, and the browser sign-in with PKCE and a loopback
// redirect. The device-code sign-in is in device_code.h.
#pragma once

#include <string>

#include "auth/accounts.h"
#include "auth/msa.h"
#include "core/task.h"

namespace varu::auth::login {

struct NewAccount {
  AccountRecord record;
  Secrets secrets;
};

// Registers the login task (kind "login", total 4) and makes it the current
// login, cancelling the one before.
core::TaskHandle begin_login(accounts::Accounts& store, core::Phrase title);

// The chain and the profile read for a fresh token answer; changes nothing
// that lasts. Requests stop when the task is cancelled.
core::Result<NewAccount> complete_sign_in(accounts::Accounts& store, const std::string& client_id,
                                          const core::TaskHandle& task, msa::TokenResponse answer);
// Saves the tokens, puts the record in as the active account, writes
// `accounts.json` and publishes the view.
core::Result<AccountInfo> store_new_account(accounts::Accounts& store, NewAccount account);

// Ends the task with the sign-in's result and clears the current login when
// it is still this one.
void finish_login(accounts::Accounts& store, const core::TaskHandle& task, const core::Result<AccountInfo>& result);

// The sign-in HTTP context of a login: requests abort when the task is
// cancelled.
http::Context login_context(accounts::Accounts& store, const core::TaskHandle& task);

core::Result<AccountInfo> sign_in_with_browser(accounts::Accounts& store, const std::string& client_id,
                                               const core::TaskHandle& task);

// The PKCE verifier (86 characters) and its S256 challenge (43).
struct Pkce {
  SecretText verifier;
  std::string challenge;
};
core::Result<Pkce> random_token();
core::Result<std::string> random_state();

}  // namespace varu::auth::login
