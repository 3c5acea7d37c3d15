// The online account's view commands, each on the managed `VaruAccount`
// (parameter `account`) and answering the account view unless said:
//   varu_account_get                 the view as it stands; nothing is sent
//   varu_account_refresh             the profile read again ("/me")
//   varu_account_set_main_player     `uuid` (string) sent as typed
//   varu_account_set_notify_claims   `on` (boolean)
//   varu_account_sign_in_cancel      ends a waiting sign-in; answers null
//   varu_account_sign_out            revokes and forgets the sign-in
//   varu_account_sign_in             the browser sign-in, then the launcher back
//   varu_account_change_discord      the sign-in with a relink value, the same
//   varu_account_unlink              `uuid` (string) as typed
// and with answers of their own:
//   varu_account_link                `accountId`: {uuid, username, linkedAt, claimed}
//   varu_api_keys_list               the keys
//   varu_api_key_create              `name`: the new key with its secret
//   varu_api_key_revoke              `keyId`: null
//   varu_account_delete_code         {result: sent | wait, ...}
//   varu_account_recovery_start      `email`: {result: sent | wait, ...}
//   varu_account_delete              `code`: {result: deleted | wrong_code, ...}
//   varu_account_recovery_verify     `email`, `code`: {result: signed_in | wrong_code, ...}
#pragma once

#include "app/commands/command_result.h"
#include "core/error.h"
#include "online/account/records.h"

namespace varu::app {

class CommandTable;

// The account view as a command's answer.
CommandOutput varu_account_view_response(const core::Result<online::VaruAccountState>& state);

void add_varu_account_commands(CommandTable& table);

}  // namespace varu::app
