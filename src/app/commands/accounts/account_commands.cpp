/*
 * Turns the account commands of the front end into calls on the shared Accounts store and their
 * results into JSON text. Each handler fetches the store from the call's state, does one operation
 * in auth, and passes the result to view_answer, info_answer or answer_null. Both Microsoft
 * sign-ins go through sign_in and differ only in title and in the function that runs the flow.
 */
#include "app/commands/accounts/account_commands.h"

#include <nlohmann/json.hpp>

#include "app/commands/accounts/skin_commands.h"
#include "app/commands/command_params.h"
#include "app/commands/dispatcher.h"
#include "auth/accounts.h"
#include "auth/device_code.h"
#include "auth/login.h"
#include "auth/msa.h"

namespace varu::app {

namespace {

using auth::accounts::Accounts;

CommandOutput view_answer(const core::Result<auth::AccountsView>& view) {
  if (!view) return command_failed(view.error());
  return auth::accounts_view_json(*view).dump();
}

CommandOutput info_answer(const core::Result<auth::AccountInfo>& info) {
  if (!info) return command_failed(info.error());
  return auth::account_info_json(*info).dump();
}

// A Microsoft sign-in: the client id checked before any task is registered.
template <class SignIn>
CommandOutput sign_in(CommandCall& call, core::Phrase title, SignIn run) {
  auto store = VARU_TRY(call.state<Accounts>());
  auto client_id = auth::msa::check_client_id(store->settings().endpoints);
  if (!client_id) return command_failed(client_id.error());
  // Begun only after the client id has passed, so a launcher without one answers with an error and
  // leaves no task behind. The same task is then handed to the flow that runs.
  auto task = auth::login::begin_login(*store, std::move(title));
  return info_answer(run(*store, *client_id, task));
}

namespace json = core::json;

struct Username {
  std::string username;
};
constexpr auto kUsername = json::param_list<Username>(json::required_param<&Username::username>("username"));

// Reading the list gives a plain value rather than a Result, so this handler skips view_answer and
// has no failure of its own.
CommandOutput accounts_list(CommandCall& call) {
  auto store = VARU_TRY(call.state<Accounts>());
  return auth::accounts_view_json(auth::accounts::view(*store)).dump();
}

// Answers with the new account alone, not the whole list. The name is passed on as typed: "  Steve
// " comes back as "Steve" because add_offline trims it.
CommandOutput account_add_offline(CommandCall& call, const Username& args) {
  auto store = VARU_TRY(call.state<Accounts>());
  return info_answer(auth::accounts::add_offline(*store, args.username));
}

CommandOutput account_remove(CommandCall& call, const AccountArgs& args) {
  auto store = VARU_TRY(call.state<Accounts>());
  return view_answer(auth::accounts::remove(store, args.account_id));
}

CommandOutput account_set_active(CommandCall& call, const AccountArgs& args) {
  auto store = VARU_TRY(call.state<Accounts>());
  return view_answer(auth::accounts::set_active(store, args.account_id));
}

// Answers null even when no sign-in is running, so the caller needn't know whether there is one to
// cancel.
CommandOutput account_login_cancel(CommandCall& call) {
  auto store = VARU_TRY(call.state<Accounts>());
  store->cancel_login();
  return answer_null();
}

CommandOutput account_login_microsoft(CommandCall& call) {
  return sign_in(call, core::Phrase{"signInBrowser", {}, "Signing in with Microsoft"},
                 auth::login::sign_in_with_browser);
}

CommandOutput account_login_device_code(CommandCall& call) {
  return sign_in(call, core::Phrase{"signInCode", {}, "Signing in with a code"}, auth::msa::sign_in_with_device_code);
}

}  // namespace

// A command with arguments passes its parameter list before the handler, and the list must build
// the struct that handler takes.
void register_account_commands(CommandTable& table) {
  table.add("accounts_list", RunMode::Task, accounts_list);
  table.add("account_add_offline", RunMode::Task, kUsername, account_add_offline);
  table.add("account_remove", RunMode::Task, kAccountParams, account_remove);
  table.add("account_set_active", RunMode::Task, kAccountParams, account_set_active);
  table.add("account_login_cancel", RunMode::Task, account_login_cancel);
  table.add("account_login_microsoft", RunMode::Task, account_login_microsoft);
  table.add("account_login_device_code", RunMode::Task, account_login_device_code);
  add_skin_commands(table);
}

}  // namespace varu::app
