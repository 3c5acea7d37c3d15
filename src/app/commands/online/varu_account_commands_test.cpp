#include "app/commands/online/varu_account_commands.h"

#include <gtest/gtest.h>

#include "app/commands/dispatch_test_support.h"
#include "auth/accounts.h"
#include "auth/secrets/file.h"
#include "online/account/account.h"
#include "online/account/stored_sign_in.h"
#include "tests/support/fake_varu_service.h"

namespace varu::app {
namespace {

using varu::testing::FakeVaruService;

class VaruAccountCommandsTest : public testing::CommandFixture {
 protected:
  FakeVaruService service;
  std::shared_ptr<auth::FileStore> tokens = std::make_shared<auth::FileStore>(dir / "secrets.json");

  std::shared_ptr<online::VaruAccount> manage_account(std::optional<std::string> address) {
    auth::accounts::Settings s(core::shared_http_client());
    s.open_store = [this](const std::filesystem::path&) -> std::shared_ptr<auth::SecretStore> { return tokens; };
    auto accounts = auth::accounts::load_file(dir.path(), std::move(s));
    EXPECT_TRUE(accounts);
    auto events = core_->events();
    auto account = online::load_varu_account_state(
        {"https://session.example.test", std::move(address), core::ApiEnv::Production}, dir.path(),
        core::shared_http_client(), *accounts,
        [events](std::string_view event, const nlohmann::ordered_json& payload) { (*events)(event, payload.dump()); });
    app.state().manage(account);
    return account;
  }
  void store_sign_in() {
    auth::Secrets s;
    s.varu_refresh_token = auth::SecretText(service.issue_refresh_token());
    ASSERT_TRUE(tokens->save("varu-account", s));
  }
};

TEST_F(VaruAccountCommandsTest, WithTheServiceOff) {
  manage_account(std::nullopt);
  store_sign_in();
  auto got = call("varu_account_get");
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, R"({"available":false,"apiDown":false,"signedIn":false,"recovery":false,"profile":null})");
  for (const char* name : {"varu_account_refresh", "varu_account_set_notify_claims"}) {
    auto r = call(name, {{"on", true}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code(), "varu_unavailable") << name;
    EXPECT_EQ(r.value.value("message", ""), "Varu accounts aren't available in this version of the launcher.");
  }
  // The sign-out sends nothing and still forgets the stored sign-in.
  auto out = call("varu_account_sign_out");
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.value["signedIn"], false);
  EXPECT_EQ(service.server().requests().size(), 0u);
  EXPECT_FALSE(*tokens->load("varu-account"));
}

TEST_F(VaruAccountCommandsTest, RefreshChangeAndSignOut) {
  manage_account(service.base());
  store_sign_in();
  auto refreshed = call("varu_account_refresh");
  ASSERT_TRUE(refreshed.ok) << refreshed.text;
  EXPECT_EQ(refreshed.value["signedIn"], true);
  EXPECT_EQ(refreshed.value["profile"]["account"]["id"], "acc-1");
  EXPECT_EQ(refreshed.value["profile"]["players"], nlohmann::json::array());
  EXPECT_FALSE(refreshed.value["profile"]["account"].contains("email"));
  // The change reached the front end as its event.
  ASSERT_TRUE(await_event("varu_account_changed", [](const nlohmann::json& p) { return p["signedIn"] == true; }));

  auto main = call("varu_account_set_main_player", {{"uuid", "ABCDEF01-2345-6789-abcd-ef0123456789"}});
  ASSERT_TRUE(main.ok) << main.text;
  EXPECT_EQ(main.value["profile"]["account"]["mainPlayerUuid"], "ABCDEF01-2345-6789-abcd-ef0123456789");
  auto bad = call("varu_account_set_main_player", {{"uuid", "steve"}});
  EXPECT_EQ(bad.code(), "invalid_input");
  EXPECT_EQ(bad.value.value("message", ""), "\"steve\" isn't a Minecraft UUID.");
  EXPECT_FALSE(call("varu_account_set_main_player", {{"uuid", 7}}).ok);

  auto claims = call("varu_account_set_notify_claims", {{"on", true}});
  ASSERT_TRUE(claims.ok);
  EXPECT_EQ(claims.value["profile"]["account"]["notifyClaims"], true);
  EXPECT_EQ(service.requests(FakeVaruService::kMe).back().body, R"({"notify_claims":true})");

  EXPECT_EQ(call("varu_account_sign_in_cancel").text, "null");

  auto out = call("varu_account_sign_out");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, R"({"available":true,"apiDown":false,"signedIn":false,"recovery":false,"profile":null})");
  ASSERT_EQ(service.count(FakeVaruService::kLogout), 1u);
  EXPECT_FALSE(*tokens->load("varu-account"));
}

TEST_F(VaruAccountCommandsTest, WithoutTheAccountRegisteredTheBridgeRefuses) {
  auto r = call("varu_account_get");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("state not managed for field `account`"), std::string::npos) << r.text;
}

}  // namespace
}  // namespace varu::app
