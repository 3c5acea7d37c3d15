// The online account's view commands, each on the managed `VaruAccount`
// (parameter `account`) and answering the account view unless said:
//   varu_account_get                 the view as it stands; nothing is sent
//   varu_account_refresh             the profile read again ("/me")
//   varu_account_set_main_player     `uuid` (string) sent as typed
//   varu_account_set_notify_claims   `on` (boolean)
//   varu_account_sign_in_cancel      ends a waiting sign-in; answers null
//   varu_account_sign_out            revokes and forgets the sign-in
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
