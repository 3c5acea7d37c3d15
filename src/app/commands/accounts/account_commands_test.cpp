/*
 * Runs the account commands by name through a command table, as the front end would, against an
 * account store in a temporary folder. The tests compare the JSON answers and the error codes, and
 * reach into the store directly to set up accounts that no command here could add without a real
 * sign-in.
 */
#include "app/commands/accounts/account_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/command_test_support.h"
#include "auth/accounts.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

using testing::code_of;

// Members are destroyed in reverse order, so the folder outlives the app and the store that were
// given its path.
struct AccountCommands : ::testing::Test {
  varu::testing::TempDir dir;
  desktop::App app{desktop::AppConfig{}, nullptr};
  CommandTable table;
  std::shared_ptr<auth::accounts::Accounts> store;

  void SetUp() override {
    register_account_commands(table);
    store = testing::manage_memory_accounts(app, dir.path());
    ASSERT_TRUE(store);
  }

  CommandOutput call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return testing::call_command(app, table, name, args);
  }
};

TEST_F(AccountCommands, ListAddRemoveAndCancel) {
  EXPECT_EQ(*call("accounts_list"), R"({"accounts":[],"activeId":null})");
  EXPECT_EQ(code_of(call("account_add_offline", {{"username", "Steve"}})), "auth_offline_disabled");
  // Arguments are read before the handler runs, so a missing username gives "refused" and not the
  // "auth_offline_disabled" of the line above.
  EXPECT_EQ(code_of(call("account_add_offline")), "refused");
  // A ready Microsoft account with tokens lets offline accounts in (dev mode on).
  store->set_dev_mode(true);
  auth::AccountRecord ms{.id = "0123456789abcdef0123456789abcdef", .username = "Ms", .added_at = "t"};
  store->with_file([&](auth::AccountsFile& f) { auth::accounts::upsert_account(f, ms); });
  auth::Secrets tokens;
  // An expiry of 1 lies far in the past, yet the add below succeeds: the account needs tokens, not
  // fresh ones.
  tokens.minecraft = auth::ExpiringToken{auth::SecretText(std::string_view("m")), 1};
  ASSERT_TRUE(store->store()->save(ms.id, tokens));
  auto added = call("account_add_offline", {{"username", "  Steve "}});
  ASSERT_TRUE(added);
  const auto info = nlohmann::json::parse(*added);
  EXPECT_EQ(info["username"], "Steve");
  EXPECT_EQ(info["kind"], "offline");
  EXPECT_FALSE(info.contains("skinUrl"));
  EXPECT_EQ(code_of(call("account_add_offline", {{"username", "ab"}})), "invalid_input");

  EXPECT_EQ(code_of(call("account_remove", {{"accountId", "nobody"}})), "not_found");
  auto after = call("account_remove", {{"accountId", info["id"]}});
  ASSERT_TRUE(after);
  // Two accounts were stored, Ms and Steve; removing Steve leaves one.
  EXPECT_EQ(nlohmann::json::parse(*after)["accounts"].size(), 1u);
  EXPECT_EQ(*call("account_login_cancel"), "null");
}

TEST_F(AccountCommands, SignInsNeedAClientIdAndRegisterNoTaskWithout) {
  for (const char* name : {"account_login_microsoft", "account_login_device_code"})
    EXPECT_EQ(code_of(call(name)), "auth_not_configured") << name;
}

}  // namespace
}  // namespace varu::app
