/*
 * Turns the front end's account commands into calls on the managed `VaruAccount`, and their
 * results into answers. Each handler fetches the account through `VARU_TRY` before any online
 * call, so a launcher without that state fails the command at once. Results then leave as the
 * account view, as JSON text the online code already wrote, or as null. The two browser sign-ins
 * take one more step, which decides whether the launcher's windows come back. The table at the end
 * ties each command name to its parameter list and handler.
 */
#include "app/commands/online/varu_account_commands.h"

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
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
  // The opener function is held by the closure itself, so the callable can be kept by the sign-in
  // without referring back to `app`.
  return [open = opener_of(app).open_url](const std::string& url) -> core::TextResult<void> {
    auto opened = open(url);
    // `TextResult` carries plain text as its failure, so only the message of the desktop's error
    // goes on.
    if (!opened) return std::unexpected(opened.error().message);
    return {};
  };
}

// A JSON text, or the failure.
CommandOutput answer_text(core::Result<std::string> text) {
  if (!text) return command_failed(text.error());
  // The text is JSON already, so it becomes the answer as it is; quoting it again would give the
  // front end a string in place of an object.
  return std::move(*text);
}

// A sign-in's answer; the launcher comes back unless it was cancelled.
CommandOutput after_sign_in(desktop::App& app, const core::Result<online::VaruAccountState>& result) {
  // A success stops the test early, which matters because `error()` may be read only when there is
  // no value. A sign-in denied on Discord brings the launcher back. One that was cancelled, for
  // example by a second sign-in, leaves the windows alone.
  if (result || !result.error().is<core::CancelledError>()) bring_launcher_back(app);
  return varu_account_view_response(result);
}

}  // namespace

// There are two chances to fail, the state itself and writing it as text, and both end as a failed
// command.
CommandOutput varu_account_view_response(const core::Result<online::VaruAccountState>& state) {
  if (!state) return command_failed(state.error());
  auto text = online::varu_account_view_text(*state);
  if (!text) return command_failed(text.error());
  return std::move(*text);
}

namespace {

CommandOutput varu_account_get_command(CommandCall& call) {
  auto account = VARU_TRY(call.state<online::VaruAccount>());
  return varu_account_view_response(online::varu_account_snapshot(*account));
}

CommandOutput varu_account_refresh_command(CommandCall& call) {
  auto account = VARU_TRY(call.state<online::VaruAccount>());
  return varu_account_view_response(online::varu_account_refresh_profile(*account));
}

// A command given one of the account's players.
struct PlayerArgs {
  std::string uuid;
};
// Shared by the main-player and unlink commands. A `uuid` that isn't text, such as 7, fails the
// command.
constexpr auto kPlayerParams =
    core::json::param_list<PlayerArgs>(core::json::required_param<&PlayerArgs::uuid>("uuid"));

// The form of the uuid is checked by the online call, not here: "steve" comes back as
// `invalid_input`.
CommandOutput varu_account_set_main_player_command(CommandCall& call, const PlayerArgs& args) {
  auto uuid = args.uuid;
  auto account = VARU_TRY(call.state<online::VaruAccount>());
  return varu_account_view_response(online::varu_account_set_main_player(*account, uuid));
}

struct VaruAccountSetNotifyClaimsArgs {
  // The wanted setting and not a toggle, so sending true twice asks for the same thing.
  bool on;
};
constexpr auto kVaruAccountSetNotifyClaimsParams = core::json::param_list<VaruAccountSetNotifyClaimsArgs>(
    core::json::required_param<&VaruAccountSetNotifyClaimsArgs::on>("on"));

CommandOutput varu_account_set_notify_claims_command(CommandCall& call, const VaruAccountSetNotifyClaimsArgs& args) {
  auto on = args.on;
  auto account = VARU_TRY(call.state<online::VaruAccount>());
  return varu_account_view_response(online::varu_account_set_notify_claims(*account, on));
}

// Doesn't return until the sign-in has finished, failed or been cancelled. The cancel command and
// the callback link must be able to run while this one waits.
CommandOutput varu_account_sign_in_command(CommandCall& call) {
  auto account = VARU_TRY(call.state<online::VaruAccount>());
  return after_sign_in(call.app(), online::varu_account_sign_in(*account, browser_of(call.app())));
}

// Refusals that come before the browser opens, such as a banned account, take the same way out and
// bring the launcher back too.
CommandOutput varu_account_change_discord_command(CommandCall& call) {
  auto account = VARU_TRY(call.state<online::VaruAccount>());
  return after_sign_in(call.app(), online::varu_account_change_discord(*account, browser_of(call.app())));
}

// The answer is the view left after the removal, with the player gone from its list.
CommandOutput varu_account_unlink_command(CommandCall& call, const PlayerArgs& args) {
  auto uuid = args.uuid;
  auto account = VARU_TRY(call.state<online::VaruAccount>());
  return varu_account_view_response(online::varu_account_unlink(*account, uuid));
}

// Answers the new link alone. The changed view, with the player in it, reaches the front end as
// the `varu_account_changed` event.
CommandOutput varu_account_link_command(CommandCall& call, const AccountArgs& args) {
  auto id = args.account_id;
  auto account = VARU_TRY(call.state<online::VaruAccount>());
  auto linked = online::varu_account_link(*account, id);
  if (!linked) return command_failed(linked.error());
  return online::link_reply_text(*linked);
}

// The listed entries have no `key` field; a key's secret is in the answer to its creation.
CommandOutput varu_api_keys_list_command(CommandCall& call) {
  auto account = VARU_TRY(call.state<online::VaruAccount>());
  return answer_text(online::varu_api_keys_list(*account));
}

struct VaruApiKeyCreateArgs {
  std::string name;
};
constexpr auto kVaruApiKeyCreateParams =
    core::json::param_list<VaruApiKeyCreateArgs>(core::json::required_param<&VaruApiKeyCreateArgs::name>("name"));

// The online call tidies and checks the name: " deploy " becomes "deploy", and a name with a tab
// inside it is refused.
CommandOutput varu_api_key_create_command(CommandCall& call, const VaruApiKeyCreateArgs& args) {
  auto name = args.name;
  auto account = VARU_TRY(call.state<online::VaruAccount>());
  // The secret's own copy is wiped when this ends; the answer is the
  // one the front end receives.
  auto made = online::varu_api_key_create(*account, name);
  if (!made) return command_failed(made.error());
  // The answer must be a string of its own, because the text behind `view()` goes away with `made`
  // on return.
  return std::string(made->view());
}

struct VaruApiKeyRevokeArgs {
  std::string key_id;
};
// The front end's `keyId` is bound to the field `key_id` here; the two spellings meet nowhere
// else.
constexpr auto kVaruApiKeyRevokeParams =
    core::json::param_list<VaruApiKeyRevokeArgs>(core::json::required_param<&VaruApiKeyRevokeArgs::key_id>("keyId"));

CommandOutput varu_api_key_revoke_command(CommandCall& call, const VaruApiKeyRevokeArgs& args) {
  auto id = args.key_id;
  auto account = VARU_TRY(call.state<online::VaruAccount>());
  // A revoke has no data to give back, so success answers null.
  return answer_status(online::varu_api_key_revoke(*account, id));
}

// First step of deleting the account: the code is emailed, and `varu_account_delete` takes it.
// Being told to wait is a normal answer with its own `result`, not a failure.
CommandOutput varu_account_delete_code_command(CommandCall& call) {
  auto account = VARU_TRY(call.state<online::VaruAccount>());
  return answer_text(online::varu_account_delete_code(*account));
}

struct VaruAccountRecoveryStartArgs {
  std::string email;
};
constexpr auto kVaruAccountRecoveryStartParams = core::json::param_list<VaruAccountRecoveryStartArgs>(
    core::json::required_param<&VaruAccountRecoveryStartArgs::email>("email"));

// An address without the form of one, such as "steve", fails with `varu_email_invalid`. If the
// service replies 429 with `retry_after` 12, the command succeeds with
// {"result":"wait","retryAfter":12}.
CommandOutput varu_account_recovery_start_command(CommandCall& call, const VaruAccountRecoveryStartArgs& args) {
  auto email = args.email;
  auto account = VARU_TRY(call.state<online::VaruAccount>());
  return answer_text(online::varu_account_recovery_start(*account, email));
}

struct VaruAccountDeleteArgs {
  // Text and not a number, so the leading zeros of a code like "000000" survive.
  std::string code;
};
constexpr auto kVaruAccountDeleteParams =
    core::json::param_list<VaruAccountDeleteArgs>(core::json::required_param<&VaruAccountDeleteArgs::code>("code"));

// A wrong code is a normal answer that says how many tries are left. Running out of tries is a
// failure, with the count and the wait in its parameters.
CommandOutput varu_account_delete_command(CommandCall& call, const VaruAccountDeleteArgs& args) {
  auto code = args.code;
  auto account = VARU_TRY(call.state<online::VaruAccount>());
  return answer_text(online::varu_account_delete(*account, code));
}

struct VaruAccountRecoveryVerifyArgs {
  std::string email;
  std::string code;
};
constexpr auto kVaruAccountRecoveryVerifyParams = core::json::param_list<VaruAccountRecoveryVerifyArgs>(
    core::json::required_param<&VaruAccountRecoveryVerifyArgs::email>("email"),
    core::json::required_param<&VaruAccountRecoveryVerifyArgs::code>("code"));

// Success signs the account in with `recovery` set in its state. Such a sign-in is limited:
// linking a player is then refused with `varu_recovery_only`.
CommandOutput varu_account_recovery_verify_command(CommandCall& call, const VaruAccountRecoveryVerifyArgs& args) {
  auto email = args.email;
  auto code = args.code;
  auto account = VARU_TRY(call.state<online::VaruAccount>());
  return answer_text(online::varu_account_recovery_verify(*account, email, code));
}

CommandOutput varu_account_sign_in_cancel_command(CommandCall& call) {
  auto account = VARU_TRY(call.state<online::VaruAccount>());
  (void)online::cancel_varu_sign_in(*account);
  // The answer is the same whether or not a sign-in was waiting, so the front end need not know.
  // The command that was waiting answers for itself with `cancelled`.
  return answer_null();
}

// Works with the service off as well: nothing is sent, the stored sign-in is forgotten, and the
// signed-out view is answered.
CommandOutput varu_account_sign_out_command(CommandCall& call) {
  auto account = VARU_TRY(call.state<online::VaruAccount>());
  return varu_account_view_response(online::varu_account_sign_out(*account));
}

}  // namespace

// A handler with arguments needs the parameter list built for the same struct. Every entry runs as
// a task, and the sign-ins can hold theirs for as long as the user stays in the browser.
void add_varu_account_commands(CommandTable& table) {
  table.add("varu_account_get", RunMode::Task, varu_account_get_command);
  table.add("varu_account_refresh", RunMode::Task, varu_account_refresh_command);
  table.add("varu_account_set_main_player", RunMode::Task, kPlayerParams,
            varu_account_set_main_player_command);
  table.add("varu_account_set_notify_claims", RunMode::Task, kVaruAccountSetNotifyClaimsParams,
            varu_account_set_notify_claims_command);
  table.add("varu_account_sign_in", RunMode::Task, varu_account_sign_in_command);
  table.add("varu_account_change_discord", RunMode::Task, varu_account_change_discord_command);
  table.add("varu_account_unlink", RunMode::Task, kPlayerParams, varu_account_unlink_command);
  table.add("varu_account_link", RunMode::Task, kAccountParams, varu_account_link_command);
  table.add("varu_api_keys_list", RunMode::Task, varu_api_keys_list_command);
  table.add("varu_api_key_create", RunMode::Task, kVaruApiKeyCreateParams, varu_api_key_create_command);
  table.add("varu_api_key_revoke", RunMode::Task, kVaruApiKeyRevokeParams, varu_api_key_revoke_command);
  table.add("varu_account_delete_code", RunMode::Task, varu_account_delete_code_command);
  table.add("varu_account_recovery_start", RunMode::Task, kVaruAccountRecoveryStartParams,
            varu_account_recovery_start_command);
  table.add("varu_account_delete", RunMode::Task, kVaruAccountDeleteParams, varu_account_delete_command);
  table.add("varu_account_recovery_verify", RunMode::Task, kVaruAccountRecoveryVerifyParams,
            varu_account_recovery_verify_command);
  table.add("varu_account_sign_in_cancel", RunMode::Task, varu_account_sign_in_cancel_command);
  table.add("varu_account_sign_out", RunMode::Task, varu_account_sign_out_command);
}

}  // namespace varu::app
