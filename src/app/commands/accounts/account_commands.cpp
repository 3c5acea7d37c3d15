#include "app/commands/accounts/account_commands.h"

#include <nlohmann/json.hpp>

#include "app/commands/accounts/skin_commands.h"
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
  auto task = auth::login::begin_login(*store, std::move(title));
  return info_answer(run(*store, *client_id, task));
}

}  // namespace

void register_account_commands(CommandTable& table) {
  table.add("accounts_list", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto store = VARU_TRY(call.state<Accounts>());
    return auth::accounts_view_json(auth::accounts::view(*store)).dump();
  });
  table.add("account_add_offline", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto store = VARU_TRY(call.state<Accounts>());
    const auto username = VARU_TRY(call.arg<std::string>("username"));
    return info_answer(auth::accounts::add_offline(*store, username));
  });
  table.add("account_remove", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto store = VARU_TRY(call.state<Accounts>());
    const auto id = VARU_TRY(call.arg<std::string>("accountId"));
    return view_answer(auth::accounts::remove(store, id));
  });
  table.add("account_set_active", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto store = VARU_TRY(call.state<Accounts>());
    const auto id = VARU_TRY(call.arg<std::string>("accountId"));
    return view_answer(auth::accounts::set_active(store, id));
  });
  table.add("account_login_cancel", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto store = VARU_TRY(call.state<Accounts>());
    store->cancel_login();
    return answer_null();
  });
  table.add("account_login_microsoft", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    return sign_in(call, core::Phrase{"signInBrowser", {}, "Signing in with Microsoft"}, auth::login::sign_in_with_browser);
  });
  table.add("account_login_device_code", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    return sign_in(call, core::Phrase{"signInCode", {}, "Signing in with a code"}, auth::msa::sign_in_with_device_code);
  });
  add_skin_commands(table);
}

}  // namespace varu::app
