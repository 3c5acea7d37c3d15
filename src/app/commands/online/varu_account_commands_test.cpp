/*
 * Runs the account commands through the dispatcher against a fake account service, with a file
 * token store the tests can read and write. The base fixture registers the account. One derived
 * fixture adds a played browser whose callback links go through the deep-link router, another adds
 * Minecraft accounts and a fake session server. Tests check the answer's text or code, then the
 * effects outside it: requests the fakes logged, events sent to the front end, stored tokens and
 * window flags. The account has to be managed before the first command of a test, or the
 * dispatcher refuses it.
 */
#include "app/commands/online/varu_account_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "app/app_state.h"
#include "app/commands/dispatch_test_support.h"
#include "app/commands/opener.h"
#include "app/play/deep_links.h"
#include "app/play/online_state.h"
#include "app/play/play_state.h"
#include "auth/accounts.h"
#include "auth/chain.h"
#include "auth/secrets/file.h"
#include "online/account/account.h"
#include "online/account/stored_sign_in.h"
#include "tests/support/fake_signin.h"
#include "tests/support/fake_varu_service.h"
#include "tests/support/http_server.h"

namespace varu::app {
namespace {

using varu::testing::FakeVaruService;

// The token store is shared between the account and the test, so a test can plant a sign-in before
// a command and see whether it is still there afterwards.
class VaruAccountCommandsTest : public testing::CommandFixture {
 protected:
  FakeVaruService service;
  std::shared_ptr<auth::FileStore> tokens = std::make_shared<auth::FileStore>(dir / "secrets.json");
  // Read when `manage_account` runs, so a test with its own session server must set it before that
  // call.
  std::string session_base = "https://session.example.test";

  // An address of `nullopt` stands for the service being off. The account is both registered and
  // returned, for tests that change its state directly.
  std::shared_ptr<online::VaruAccount> manage_account(std::optional<std::string> address,
                                                      online::AccountOptions options = {}) {
    auth::accounts::Settings s(core::shared_http_client());
    // The path is ignored and the shared store handed out, so the accounts and the test work on
    // the same secrets.
    s.open_store = [this](const std::filesystem::path&) -> std::shared_ptr<auth::SecretStore> { return tokens; };
    auto accounts = auth::accounts::load_file(dir.path(), std::move(s));
    EXPECT_TRUE(accounts);
    // The callback below keeps its own copy of this handle and sends each payload on as JSON text,
    // which is how `await_event` gets to see account changes.
    auto events = core_->events();
    auto account = online::load_varu_account_state(
        {session_base, std::move(address), core::ApiEnv::Production}, dir.path(), core::shared_http_client(), *accounts,
        [events](std::string_view event, const nlohmann::ordered_json& payload) { (*events)(event, payload.dump()); },
        std::move(options));
    app.state().manage(account);
    return account;
  }
  // The token is issued by the fake service, so the fake accepts it later. Tests call this after
  // `manage_account`, which means the account must find the token when a command needs it and not
  // just while loading.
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
  // A refresh token is stored, yet the view says signed out: with the service off the stored
  // sign-in doesn't count.
  EXPECT_EQ(got.text, R"({"available":false,"apiDown":false,"signedIn":false,"recovery":false,"profile":null})");
  for (const char* name : {"varu_account_refresh", "varu_account_set_notify_claims"}) {
    // One set of arguments serves both names. The refresh declares no parameters, and the extra
    // `on` doesn't change its error.
    auto r = call(name, {{"on", true}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code(), "varu_unavailable") << name;
    EXPECT_EQ(r.value.value("message", ""), "Varu accounts aren't available in this version of the launcher.");
  }
  // The sign-out sends nothing and still forgets the stored sign-in.
  auto out = call("varu_account_sign_out");
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.value["signedIn"], false);
  // Counts the whole test, so the two refused commands sent nothing either.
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
  // The email must stay out of the view the front end gets.
  EXPECT_FALSE(refreshed.value["profile"]["account"].contains("email"));
  // The change reached the front end as its event.
  ASSERT_TRUE(await_event("varu_account_changed", [](const nlohmann::json& p) { return p["signedIn"] == true; }));

  // The uuid mixes capitals and small letters, so any change of case on the way to the service and
  // back would fail the comparison.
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
  // The request holds just the changed field, under the service's spelling `notify_claims`; the
  // view calls it `notifyClaims`.
  EXPECT_EQ(service.requests(FakeVaruService::kMe).back().body, R"({"notify_claims":true})");

  // No sign-in is waiting here, so this covers a cancel with nothing to end.
  EXPECT_EQ(call("varu_account_sign_in_cancel").text, "null");

  auto out = call("varu_account_sign_out");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, R"({"available":true,"apiDown":false,"signedIn":false,"recovery":false,"profile":null})");
  // With the service on, signing out also tells the service, once, besides dropping the stored
  // token.
  ASSERT_EQ(service.count(FakeVaruService::kLogout), 1u);
  EXPECT_FALSE(*tokens->load("varu-account"));
}

// The sign-in commands with the user's browser played on the fake's login
// page, its link handed to the deep-link router as the desktop would.
class VaruSignInCommandsTest : public VaruAccountCommandsTest {
 protected:
  void SetUp() override {
    VaruAccountCommandsTest::SetUp();
    app.state().manage(play);
    online = std::make_shared<Online>(dir.path() / "join-codes.json");
    app.state().manage(online);
    deep_links_ready(app);
    // The played browser notes the address and, if `goes_through` is set, finishes the login and
    // routes the callback link before it returns. The link thus arrives while the sign-in is still
    // inside its open call, so the sign-in has to be ready for it before it opens the browser.
    app.state().manage(std::make_shared<Opener>(Opener{[this](const std::string& url) -> desktop::Result<void> {
                                                         {
                                                           // The lock covers just the list. It is released
                                                           // before the login is followed, so a test thread can
                                                           // read the list while that goes on.
                                                           std::lock_guard lock(browser_mutex);
                                                           opened.push_back(url);
                                                         }
                                                         browser_cv.notify_all();
                                                         if (goes_through.load())
                                                           handle_deep_link(app, service.follow_login(url));
                                                         return {};
                                                       },
                                                       {}}));
    // Starts as closed, so a false seen later can only mean the launcher was brought back.
    play->window_closed.store(true);
  }
  // `n` counts every address opened since the test began, not since the last wait. The condition
  // is checked before sleeping, so an address opened earlier is not missed; a timeout gives false.
  bool await_opened(std::size_t n) {
    std::unique_lock lock(browser_mutex);
    return browser_cv.wait_for(lock, varu::testing::timeouts::event(), [&] { return opened.size() >= n; });
  }
  std::size_t opened_count() {
    std::lock_guard lock(browser_mutex);
    return opened.size();
  }
  std::future<testing::Reply> start(const std::string& name) {
    // A thread of its own is forced because the command blocks until its sign-in ends. A deferred
    // call would start only at `get()`, and `await_opened` would wait in vain.
    return std::async(std::launch::async, [this, name] { return call(name); });
  }
  bool shown() { return app.state().get<AppState>()->shown.load(); }

  std::shared_ptr<PlayState> play = std::make_shared<PlayState>();
  std::shared_ptr<Online> online;
  // Atomic because the test changes it while commands on other threads may read it. When false,
  // the browser opens but no link comes back, which leaves the sign-in waiting.
  std::atomic<bool> goes_through{true};
  std::mutex browser_mutex;
  std::condition_variable browser_cv;
  // Filled by whichever thread runs the sign-in, in the order the addresses were opened.
  std::vector<std::string> opened;
};

TEST_F(VaruSignInCommandsTest, SignInCompletesFromTheCallbackLink) {
  manage_account(service.base());
  // This can run on the test's own thread: the browser goes through by default, so the callback
  // has arrived by the time the open call returns.
  auto got = call("varu_account_sign_in");
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.value["signedIn"], true);
  EXPECT_EQ(got.value["profile"]["account"]["id"], "acc-1");
  // The callback never became a front-end link; the launcher came back, but
  // a window never shown stays hidden.
  for (const auto& name : event_names()) EXPECT_NE(name, "deep_link");
  EXPECT_FALSE(play->window_closed.load());
  EXPECT_FALSE(shown());
  // A link that only looks like one is routed as an ordinary link.
  handle_deep_link(app, "varu://auth/Callback?code=x&state=y");
  EXPECT_TRUE(await_event("deep_link", [](const nlohmann::json& p) { return p["action"]["kind"] == "unknown"; }));
}

TEST_F(VaruSignInCommandsTest, SignInFailuresAndTheCancelCommand) {
  manage_account(service.base());
  service.edit([](FakeVaruService& f) { f.login_error = {{"access_denied", "The user said no"}}; });
  auto denied = call("varu_account_sign_in");
  EXPECT_EQ(denied.code(), "varu_signin_denied");
  EXPECT_EQ(denied.value.value("message", ""), "The sign-in was cancelled on Discord.");
  // The error code and its description are joined with a colon in `detail`, while `message` holds
  // the launcher's own wording.
  EXPECT_EQ(denied.value.value("detail", ""), "access_denied: The user said no");
  EXPECT_FALSE(play->window_closed.load());  // brought back after a failure too

  // Cancelled: the windows are left alone.
  play->window_closed.store(true);
  goes_through.store(false);
  auto waiting = start("varu_account_sign_in");
  // The denied sign-in opened the first address, so this one is the second. Waiting for it makes
  // sure the cancel finds a sign-in to end; sent too early, it would answer null and leave
  // `waiting` without an end.
  ASSERT_TRUE(await_opened(2));
  EXPECT_EQ(call("varu_account_sign_in_cancel").text, "null");
  auto cancelled = waiting.get();
  EXPECT_EQ(cancelled.code(), "cancelled");
  EXPECT_TRUE(play->window_closed.load());
  // The cancelled sign-in is fully over, and one more cancel is still harmless to the answer.
  EXPECT_EQ(call("varu_account_sign_in_cancel").text, "null");
}

TEST_F(VaruSignInCommandsTest, ChangeDiscordCarriesTheRelinkValue) {
  manage_account(service.base());
  store_sign_in();
  app.state().get<AppState>()->shown.store(true);
  auto got = call("varu_account_change_discord");
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.value["signedIn"], true);
  ASSERT_EQ(opened_count(), 1u);
  const auto used = service.relinks_used();
  ASSERT_EQ(used.size(), 1u);
  // The value at the end of the opened address is the one the fake saw used, so it made the whole
  // way round.
  EXPECT_TRUE(opened[0].ends_with("&relink=" + used[0])) << opened[0];
  EXPECT_FALSE(play->window_closed.load());
}

TEST_F(VaruSignInCommandsTest, ChangeDiscordRefusalsStillBringTheLauncherBack) {
  manage_account(service.base());
  store_sign_in();
  struct Case {
    varu::testing::Reply reply;
    std::string code;
  };
  // The first reply is a success without the expected field and ends as a `json` error; the second
  // is a refusal with the service's own error code.
  for (const Case& c :
       {Case{{.status = 200, .body = R"({"other":1})", .content_type = "application/json"}, "json"},
        Case{{.status = 403, .body = R"({"error":"account_banned"})", .content_type = "application/json"},
             "varu_account_banned"}}) {
    // Set again in each round, since the first round leaves it false and the second would then
    // pass without showing anything.
    play->window_closed.store(true);
    service.push(FakeVaruService::kRelink, c.reply);
    auto got = call("varu_account_change_discord");
    EXPECT_EQ(got.code(), c.code) << got.text;
    EXPECT_FALSE(play->window_closed.load()) << c.code;
  }
  // Both refusals came before the browser step, so no address was opened.
  EXPECT_EQ(opened_count(), 0u);
  EXPECT_FALSE(shown());
}

TEST_F(VaruSignInCommandsTest, ASecondChangeCancelsTheFirst) {
  manage_account(service.base());
  store_sign_in();
  goes_through.store(false);
  auto first = start("varu_account_change_discord");
  ASSERT_TRUE(await_opened(1));
  auto second = start("varu_account_change_discord");
  // Starting the second change is what ends the first; no cancel command is sent.
  EXPECT_EQ(first.get().code(), "cancelled");
  // The second change is still waiting for its link, so nothing else could have reopened the
  // windows yet.
  EXPECT_TRUE(play->window_closed.load());
  // The total is two: the first address belongs to the cancelled change, and the second,
  // `opened[1]`, is the one to follow.
  ASSERT_TRUE(await_opened(2));
  // The second goes on: its link finishes it.
  handle_deep_link(app, service.follow_login(opened[1]));
  auto done = second.get();
  ASSERT_TRUE(done.ok) << done.text;
  EXPECT_FALSE(play->window_closed.load());
}

// Minecraft accounts of the store: a Microsoft one whose game token the
// session server issued (fresh for a day), and an offline one.
struct LinkCommandsTest : VaruAccountCommandsTest {
  // Must stay declared above `stop_service_first`. Members are destroyed in reverse order, so the
  // guard goes first and stops the server while this still exists.
  varu::testing::FakeSignIn mojang;
  // The base's service asks `mojang` whether a player joined: it stops
  // before `mojang` goes.
  varu::testing::StopServerFirst stop_service_first{service.server()};
  const std::string player_id = "0123456789abcdef0123456789abcdef";
  // Call after `manage_account`, since the records go in through the account's own accounts file.
  // Only the Microsoft account gets stored secrets; the offline one, "off", has none.
  void add_players(online::VaruAccount& account) {
    auth::Secrets secrets;
    // 86400 seconds put the expiry one day ahead, so linking can use the token as it is.
    secrets.minecraft =
        auth::ExpiringToken{auth::SecretText(mojang.issue_minecraft_token()), auth::chain::unix_now() + 86400};
    ASSERT_TRUE(tokens->save(player_id, secrets));
    account.accounts->with_file([&](auth::AccountsFile& f) {
      auth::accounts::upsert_account(f, auth::AccountRecord{.id = player_id, .username = "Steve", .added_at = "t"});
      auth::accounts::upsert_account(
          f, auth::AccountRecord{.id = "off", .kind = auth::AccountKind::Offline, .username = "O", .added_at = "t"});
    });
  }
};

// The service is off for all three calls, yet the first two get codes of their own: the lookup and
// the offline check come before the availability check. With the order turned round, each would
// answer `varu_unavailable`.
TEST_F(LinkCommandsTest, TheChecksComeInOrderWithTheServiceOff) {
  auto account = manage_account(std::nullopt);
  add_players(*account);
  EXPECT_EQ(call("varu_account_link", {{"accountId", "nobody"}}).code(), "varu_link_unknown");
  auto offline = call("varu_account_link", {{"accountId", "off"}});
  EXPECT_EQ(offline.code(), "varu_link_offline");
  EXPECT_EQ(offline.value.value("message", ""), "Offline accounts can't be linked.");
  EXPECT_EQ(call("varu_account_link", {{"accountId", player_id}}).code(), "varu_unavailable");
}

TEST_F(LinkCommandsTest, RecoveryOnlyRefusesThenTheLinkGoesThrough) {
  // Has to come before `manage_account`, which copies the address into the account.
  session_base = mojang.session_base();
  auto account = manage_account(service.base());
  add_players(*account);
  store_sign_in();
  // The fake service confirms a join by asking the fake session server, so a link succeeds only if
  // the launcher really joined there.
  service.edit([this](FakeVaruService& f) {
    f.has_joined = [this](const std::string& name, const std::string& server) {
      return mojang.has_joined(name, server);
    };
  });
  // The flag is set straight on the state, without going through the recovery commands.
  online::update_varu_account_state(*account, [](online::VaruAccountState& s) { s.recovery = true; });
  EXPECT_EQ(call("varu_account_link", {{"accountId", player_id}}).code(), "varu_recovery_only");
  // Both logs are empty, so the refusal comes before the launcher joins the session server or
  // contacts the service.
  EXPECT_EQ(service.server().requests().size(), 0u);
  EXPECT_EQ(mojang.server().requests().size(), 0u);

  online::update_varu_account_state(*account, [](online::VaruAccountState& s) { s.recovery = false; });
  auto linked = call("varu_account_link", {{"accountId", player_id}});
  ASSERT_TRUE(linked.ok) << linked.text;
  // Compared as text, so the order of the fields counts as well as their values.
  EXPECT_EQ(linked.text,
            R"({"uuid":")" + player_id + R"(","username":"Steve","linkedAt":"2026-12-28T12:00:00Z","claimed":false})");
  EXPECT_EQ(mojang.joins().size(), 1u);
  // The link's answer holds no account view, so the event is where the new player shows up in the
  // profile.
  EXPECT_TRUE(await_event("varu_account_changed", [](const nlohmann::json& p) {
    return p["profile"].is_object() && p["profile"]["players"].size() == 1;
  }));

  auto unlinked = call("varu_account_unlink", {{"uuid", player_id}});
  ASSERT_TRUE(unlinked.ok) << unlinked.text;
  EXPECT_EQ(unlinked.value["profile"]["players"], nlohmann::json::array());
  EXPECT_EQ(call("varu_account_unlink", {{"uuid", "steve"}}).code(), "invalid_input");
}

TEST_F(VaruAccountCommandsTest, KeysAndCodesAnswerThroughTheBridge) {
  manage_account(service.base());
  store_sign_in();
  auto made = call("varu_api_key_create", {{"name", " deploy "}});
  ASSERT_TRUE(made.ok) << made.text;
  // The spaces around the name sent are gone.
  EXPECT_EQ(made.value["name"], "deploy");
  EXPECT_TRUE(made.value["key"].is_string());
  auto listed = call("varu_api_keys_list");
  ASSERT_TRUE(listed.ok) << listed.text;
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_FALSE(listed.value[0].contains("key"));
  EXPECT_EQ(call("varu_api_key_revoke", {{"keyId", made.value["id"]}}).text, "null");
  EXPECT_FALSE(call("varu_api_key_revoke", {{"keyId", 7}}).ok);
  auto bad_name = call("varu_api_key_create", {{"name", "a\tb"}});
  EXPECT_EQ(bad_name.code(), "varu_key_name_invalid");

  // The address comes back masked, so the front end can say where the code went without showing it
  // in full.
  EXPECT_EQ(call("varu_account_delete_code").text, R"({"result":"sent","sentTo":"s***@example.com"})");
  // The queued reply stands in for the fake's usual answer to the next recovery start.
  service.push(FakeVaruService::kRecoveryStart,
               {.status = 429, .body = R"({"retry_after":12})", .content_type = "application/json"});
  EXPECT_EQ(call("varu_account_recovery_start", {{"email", "steve@example.com"}}).text,
            R"({"result":"wait","retryAfter":12})");
  EXPECT_EQ(call("varu_account_recovery_start", {{"email", "steve"}}).code(), "varu_email_invalid");
  EXPECT_EQ(call("varu_account_delete", {{"code", "000000"}}).text, R"({"result":"wrong_code","triesLeft":2})");
  // Here a 429 is a failure, unlike on the recovery start above, where it became a `wait` answer.
  // The parameters keep the service's names, `tries_left` and `retry_after`.
  service.push(FakeVaruService::kDelete, {.status = 429,
                                          .body = R"({"error":"too_many_tries","tries_left":0,"retry_after":30})",
                                          .content_type = "application/json"});
  auto locked = call("varu_account_delete", {{"code", "123456"}});
  EXPECT_EQ(locked.code(), "varu_too_many_tries");
  EXPECT_EQ(locked.value["params"], (nlohmann::json{{"tries_left", 0}, {"retry_after", 30}}));
  // Spaces typed between the digits don't keep the code from being accepted.
  auto deleted = call("varu_account_delete", {{"code", "12 34 56"}});
  ASSERT_TRUE(deleted.ok) << deleted.text;
  EXPECT_EQ(deleted.value["result"], "deleted");
  // Deleting the account also signs the launcher out, and the new state travels inside the answer.
  EXPECT_EQ(deleted.value["state"]["signedIn"], false);
  EXPECT_TRUE(deleted.value["state"]["profile"].is_null());
  // The deletion has just signed the account out, so this recovery begins without a sign-in and
  // still ends with one.
  auto verified = call("varu_account_recovery_verify", {{"email", "steve@example.com"}, {"code", "123456"}});
  ASSERT_TRUE(verified.ok) << verified.text;
  EXPECT_EQ(verified.value["result"], "signed_in");
  EXPECT_EQ(verified.value["state"]["recovery"], true);
}

// `manage_account` is left out here. The refusal comes from the state lookup, and its text names
// the parameter `varu_account`.
TEST_F(VaruAccountCommandsTest, WithoutTheAccountRegisteredTheBridgeRefuses) {
  auto r = call("varu_account_get");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("state not managed for field `varu_account`"), std::string::npos) << r.text;
}

}  // namespace
}  // namespace varu::app
