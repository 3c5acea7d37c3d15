#include "app/commands/online/varu_account_commands.h"

#include "app/commands/command_call.h"
#include "app/commands/dispatcher.h"
#include "online/account/account.h"
#include "online/account/availability.h"
#include "online/account/stored_sign_in.h"

namespace varu::app {

CommandOutput varu_account_view_response(const core::Result<online::VaruAccountState>& state) {
  if (!state) return command_failed(state.error());
  auto text = online::varu_account_view_text(*state);
  if (!text) return command_failed(text.error());
  return std::move(*text);
}

void add_varu_account_commands(CommandTable& table) {
  table.add("varu_account_get", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto account = VARU_TRY(call.state<online::VaruAccount>("account"));
    return varu_account_view_response(online::varu_account_snapshot(*account));
  });
  table.add("varu_account_refresh", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto account = VARU_TRY(call.state<online::VaruAccount>("account"));
    return varu_account_view_response(online::varu_account_refresh_profile(*account));
  });
  table.add("varu_account_set_main_player", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto uuid = VARU_TRY(call.arg<std::string>("uuid"));
    auto account = VARU_TRY(call.state<online::VaruAccount>("account"));
    return varu_account_view_response(online::varu_account_set_main_player(*account, uuid));
  });
  table.add("varu_account_set_notify_claims", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto on = VARU_TRY(call.arg<bool>("on"));
    auto account = VARU_TRY(call.state<online::VaruAccount>("account"));
    return varu_account_view_response(online::varu_account_set_notify_claims(*account, on));
  });
  table.add("varu_account_sign_in_cancel", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto account = VARU_TRY(call.state<online::VaruAccount>("account"));
    (void)online::cancel_varu_sign_in(*account);
    return answer_null();
  });
  table.add("varu_account_sign_out", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto account = VARU_TRY(call.state<online::VaruAccount>("account"));
    return varu_account_view_response(online::varu_account_sign_out(*account));
  });
}

}  // namespace varu::app
