#include "app/commands/online/varu_account_commands.h"

#include "app/commands/command_call.h"
#include "app/commands/dispatcher.h"
#include "app/commands/opener.h"
#include "app/play/play_state.h"
#include "online/account/account.h"
#include "online/account/api_keys.h"
#include "online/account/availability.h"
#include "online/account/browser_sign_in.h"
#include "online/account/discord_change.h"
#include "online/account/email_codes.h"
#include "online/account/linking.h"
#include "online/account/stored_sign_in.h"

namespace varu::app {

namespace {

// The browser the sign-in opens: the managed opener, else the desktop's.
online::OpenInBrowser browser_of(desktop::App& app) {
  return [open = opener_of(app).open_url](const std::string& url) -> core::TextResult<void> {
    auto opened = open(url);
    if (!opened) return std::unexpected(opened.error().message);
    return {};
  };
}

// A JSON text, or the failure.
CommandOutput answer_text(core::Result<std::string> text) {
  if (!text) return command_failed(text.error());
  return std::move(*text);
}

// A sign-in's answer; the launcher comes back unless it was cancelled.
CommandOutput after_sign_in(desktop::App& app, const core::Result<online::VaruAccountState>& result) {
  if (result || !result.error().is<core::CancelledError>()) bring_launcher_back(app);
  return varu_account_view_response(result);
}

}  // namespace

CommandOutput varu_account_view_response(const core::Result<online::VaruAccountState>& state) {
  if (!state) return command_failed(state.error());
  auto text = online::varu_account_view_text(*state);
  if (!text) return command_failed(text.error());
  return std::move(*text);
}

void add_varu_account_commands(CommandTable& table) {
  table.add("varu_account_get", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto account = VARU_TRY(call.state<online::VaruAccount>());
    return varu_account_view_response(online::varu_account_snapshot(*account));
  });
  table.add("varu_account_refresh", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto account = VARU_TRY(call.state<online::VaruAccount>());
    return varu_account_view_response(online::varu_account_refresh_profile(*account));
  });
  table.add("varu_account_set_main_player", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto uuid = VARU_TRY(call.arg<std::string>("uuid"));
    auto account = VARU_TRY(call.state<online::VaruAccount>());
    return varu_account_view_response(online::varu_account_set_main_player(*account, uuid));
  });
  table.add("varu_account_set_notify_claims", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto on = VARU_TRY(call.arg<bool>("on"));
    auto account = VARU_TRY(call.state<online::VaruAccount>());
    return varu_account_view_response(online::varu_account_set_notify_claims(*account, on));
  });
  table.add("varu_account_sign_in", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto account = VARU_TRY(call.state<online::VaruAccount>());
    return after_sign_in(call.app(), online::varu_account_sign_in(*account, browser_of(call.app())));
  });
  table.add("varu_account_change_discord", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto account = VARU_TRY(call.state<online::VaruAccount>());
    return after_sign_in(call.app(), online::varu_account_change_discord(*account, browser_of(call.app())));
  });
  table.add("varu_account_unlink", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto uuid = VARU_TRY(call.arg<std::string>("uuid"));
    auto account = VARU_TRY(call.state<online::VaruAccount>());
    return varu_account_view_response(online::varu_account_unlink(*account, uuid));
  });
  table.add("varu_account_link", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("accountId"));
    auto account = VARU_TRY(call.state<online::VaruAccount>());
    auto linked = online::varu_account_link(*account, id);
    if (!linked) return command_failed(linked.error());
    return online::link_reply_text(*linked);
  });
  table.add("varu_api_keys_list", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto account = VARU_TRY(call.state<online::VaruAccount>());
    return answer_text(online::varu_api_keys_list(*account));
  });
  table.add("varu_api_key_create", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto name = VARU_TRY(call.arg<std::string>("name"));
    auto account = VARU_TRY(call.state<online::VaruAccount>());
    // The secret's own copy is wiped when this ends; the answer is the
    // one the front end receives.
    auto made = online::varu_api_key_create(*account, name);
    if (!made) return command_failed(made.error());
    return std::string(made->view());
  });
  table.add("varu_api_key_revoke", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("keyId"));
    auto account = VARU_TRY(call.state<online::VaruAccount>());
    return answer_status(online::varu_api_key_revoke(*account, id));
  });
  table.add("varu_account_delete_code", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto account = VARU_TRY(call.state<online::VaruAccount>());
    return answer_text(online::varu_account_delete_code(*account));
  });
  table.add("varu_account_recovery_start", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto email = VARU_TRY(call.arg<std::string>("email"));
    auto account = VARU_TRY(call.state<online::VaruAccount>());
    return answer_text(online::varu_account_recovery_start(*account, email));
  });
  table.add("varu_account_delete", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto code = VARU_TRY(call.arg<std::string>("code"));
    auto account = VARU_TRY(call.state<online::VaruAccount>());
    return answer_text(online::varu_account_delete(*account, code));
  });
  table.add("varu_account_recovery_verify", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto email = VARU_TRY(call.arg<std::string>("email"));
    auto code = VARU_TRY(call.arg<std::string>("code"));
    auto account = VARU_TRY(call.state<online::VaruAccount>());
    return answer_text(online::varu_account_recovery_verify(*account, email, code));
  });
  table.add("varu_account_sign_in_cancel", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto account = VARU_TRY(call.state<online::VaruAccount>());
    (void)online::cancel_varu_sign_in(*account);
    return answer_null();
  });
  table.add("varu_account_sign_out", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto account = VARU_TRY(call.state<online::VaruAccount>());
    return varu_account_view_response(online::varu_account_sign_out(*account));
  });
}

}  // namespace varu::app
