/*
 * Runs the account store against a fake sign-in service, a clock the tests move by hand and a
 * token store in memory. Each test opens the store on a temporary directory, puts accounts into it
 * and then checks the result, the file, the published views or the number of requests the fake
 * received. The request counts show whether the chain ran, which the returned session alone can't
 * tell.
 */
#include "auth/accounts.h"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/signin_test_support.h"
#include "core/command_error.h"
#include "core/json/document.h"
#include "tests/support/temp_dir.h"

namespace varu::auth::accounts {
namespace {

namespace fs = std::filesystem;
using varu::testing::FakeSignIn;
using varu::testing::Reply;
using varu::testing::TempDir;

// Shared set-up: `open` loads from `dir`, so a test can write `accounts.json` beforehand and read
// it afterwards. `tokens` is the same object the opened store uses, which lets a test change or
// inspect stored tokens without going through the cache.
struct StoreFixture : ::testing::Test {
  TempDir dir;
  FakeSignIn fake;
  auth::testing::TestClock clock;
  std::shared_ptr<MemoryStore> tokens = std::make_shared<MemoryStore>();
  std::vector<nlohmann::ordered_json> published;
  // Views can be published from a refresh thread, as after `set_active`, so the listener locks
  // before it appends.
  std::mutex published_mutex;

  Settings settings() {
    Settings s(auth::testing::local_client());
    s.endpoints = auth::testing::fake_endpoints(fake);
    s.clock = clock.fn();
    s.notify = [this](const nlohmann::ordered_json& v) {
      std::lock_guard lock(published_mutex);
      published.push_back(v);
    };
    s.open_store = [this](const fs::path&) -> std::shared_ptr<SecretStore> { return tokens; };
    return s;
  }

  std::shared_ptr<Accounts> open() {
    auto r = load_file(dir.path(), settings());
    EXPECT_TRUE(r) << r.error().to_string();
    return *r;
  }

  // A signed-in Microsoft account: a record and tokens the fake accepts.
  std::string add_microsoft(Accounts& store, const std::string& id, std::int64_t minecraft_left) {
    // A real code exchange makes the fake issue a refresh token that it will later accept. It also
    // counts as one request to the token endpoint.
    core::HttpRequest req{"POST", store.settings().endpoints.token, {},
                          "grant_type=authorization_code&code=fake-authorization-code&code_verifier=v"};
    EXPECT_TRUE(http::send(store.http(), req));
    Secrets s;
    s.ms_refresh_token = SecretText(fake.refresh_tokens().back());
    // `minecraft_left` is counted from the test clock; zero or a negative number gives a token
    // that has already run out.
    s.minecraft = ExpiringToken{SecretText(std::string_view("cached-mc-token")), clock.now->load() + minecraft_left};
    // Saved straight to the token store, not the cache, so the first read by the code under test
    // goes to the store.
    EXPECT_TRUE(tokens->save(id, s));
    AccountRecord r;
    r.id = id;
    r.kind = AccountKind::Microsoft;
    r.username = "Old";
    r.added_at = "2026-01-01T00:00:00Z";
    // The record is added in memory only; a test that needs it on disk saves it. The first account
    // added becomes the active one.
    store.with_file([&](AccountsFile& f) {
      upsert_account(f, r);
      if (!f.active_id) f.active_id = id;
    });
    return id;
  }
};

// The file is read back from disk, which shows that the load itself saved the new client id.
TEST_F(StoreFixture, MissingFileStartsEmptyWithANewClientId) {
  auto store = open();
  auto text = TempDir::read(dir / "accounts.json");
  auto doc = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(doc["version"], 1);
  EXPECT_TRUE(doc["activeId"].is_null());
  EXPECT_EQ(doc["clientId"].get<std::string>().size(), 32u);
  EXPECT_EQ(doc["clientId"].get<std::string>()[12], '4');
  EXPECT_TRUE(doc["accounts"].empty());
}

TEST_F(StoreFixture, DamagedFilesAreSetAsideUnderNamesOfTheirOwn) {
  // Valid JSON apart from its depth: 40 nested arrays, which the reader is expected to refuse as
  // damage.
  const std::string deep = "{\"version\":1,\"accounts\":" + std::string(40, '[') + std::string(40, ']') + "}";
  const std::string damaged[] = {"", "[]", "{}", R"({"version":1,"accounts":[{"id":"a","kind":"msft","username":"x","addedAt":"t"}]})",
                                 R"({"version":1,"version":1})", deep};
  int n = 0;
  for (const auto& text : damaged) {
    dir.write("accounts.json", text);
    auto store = open();
    EXPECT_TRUE(view(*store).accounts.empty()) << text;
    // The first file set aside gets the plain name, and later ones a number starting at 2: `n` of
    // 1 gives ".corrupt-2". The earlier copies stay, as all rounds share one directory.
    const auto aside = n == 0 ? dir / "accounts.json.corrupt" : dir / ("accounts.json.corrupt-" + std::to_string(n + 1));
    EXPECT_EQ(TempDir::read(aside), text);
    ++n;
  }
}

// The active id "gone" names nobody and moves to "o1", which makes the load write the file again.
// The exact text shows what that drops: the unknown keys and the null skin. The missing status is
// read as ready.
TEST_F(StoreFixture, ReadsRecordsRepairsTheActiveIdAndDropsUnknownKeys) {
  dir.write("accounts.json", R"({"version":1,"activeId":"gone","clientId":"c","extra":true,"accounts":[
    {"id":"o1","kind":"offline","username":"Alex","addedAt":"2026-01-01T00:00:00Z","skin":null,"future":1}]})");
  auto store = open();
  EXPECT_EQ(active_id(*store), "o1");
  EXPECT_EQ(find_account(*store, "o1")->status, AccountStatus::Ready);
  EXPECT_EQ(TempDir::read(dir / "accounts.json"),
            "{\n  \"version\": 1,\n  \"activeId\": \"o1\",\n  \"clientId\": \"c\",\n  \"accounts\": [\n    {\n"
            "      \"id\": \"o1\",\n      \"kind\": \"offline\",\n      \"username\": \"Alex\",\n      \"status\": \"ready\",\n"
            "      \"addedAt\": \"2026-01-01T00:00:00Z\"\n    }\n  ]\n}");
}

TEST_F(StoreFixture, OfflineAccountsNeedDevModeAndASignedInMicrosoftAccount) {
  auto store = open();
  auto refused = add_offline(*store, "Steve");
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::error_code(refused.error()), "auth_offline_disabled");
  store->set_dev_mode(true);
  // Dev mode alone isn't enough while no Microsoft account is listed.
  EXPECT_EQ(core::error_code(add_offline(*store, "Steve").error()), "auth_offline_disabled");
  add_microsoft(*store, "0123456789abcdef0123456789abcdef", 100000);
  // The Microsoft account's tokens must have been found.
  ASSERT_TRUE(cached_secrets(*store, "0123456789abcdef0123456789abcdef"));

  struct Case {
    const char* name;
    bool ok;
  };
  // The lengths sit on both sides of the limits: 2 and 17 characters are refused, 3 and 16
  // accepted. The inner space of "Ste ve" is refused, while the outer ones of "  Steve " are
  // trimmed.
  for (const Case c : {Case{"ab", false}, Case{"seventeen_chars_x", false}, Case{"Ste ve", false},
                       Case{"abc", true}, Case{"sixteen_chars_xx", true}, Case{"  Steve ", true}}) {
    auto r = add_offline(*store, c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      EXPECT_EQ(core::error_code(r.error()), "invalid_input");
    }
  }
  const auto steve = offline_id("Steve");
  EXPECT_EQ(steve.size(), 32u);
  // Index 12 holds the UUID version, 3 for an id derived from a name, and index 16 the variant.
  EXPECT_EQ(steve[12], '3');
  EXPECT_NE(std::string("89ab").find(steve[16]), std::string::npos);
  EXPECT_NE(offline_id("steve"), steve);
  auto info = account_info(*store, steve);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->username, "Steve");
  EXPECT_FALSE(info->needs_login);
  // "  Steve " was the last name accepted above, and each accepted name becomes active.
  EXPECT_EQ(active_id(*store), steve);
  const auto added = find_account(*store, steve)->added_at;
  ASSERT_TRUE(add_offline(*store, "Steve"));
  EXPECT_EQ(find_account(*store, steve)->added_at, added);

  // The gate holds at an offline launch too.
  store->set_dev_mode(false);
  // The account is still listed, but the gate is asked again at launch.
  EXPECT_EQ(core::error_code(launch_session(*store, steve).error()), "auth_offline_disabled");
  store->set_dev_mode(true);
  auto session = launch_session(*store, steve);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->access_token.view(), "0");
  EXPECT_EQ(session->user_type, "legacy");
  EXPECT_TRUE(session->xuid.empty());
}

TEST_F(StoreFixture, RemoveMovesTheActiveAccountAndDropsTokens) {
  struct Case {
    std::vector<std::string> ids;
    std::string active, removed;
    std::optional<std::string> expected;
  };
  // In order: b at index 1 is followed by c; c was last, so the new last one, b, takes over;
  // removing the only account leaves none; removing c while a is active changes nothing.
  const std::vector<Case> cases = {
      {{"a", "b", "c"}, "b", "b", "c"}, {{"a", "b", "c"}, "c", "c", "b"}, {{"a"}, "a", "a", std::nullopt},
      {{"a", "b", "c"}, "a", "c", "a"},
  };
  for (const auto& c : cases) {
    AccountsFile f;
    for (const auto& id : c.ids) f.accounts.push_back(AccountRecord{.id = id});
    f.active_id = c.active;
    ASSERT_TRUE(remove_account(f, c.removed));
    EXPECT_EQ(f.active_id, c.expected);
  }
  auto store = open();
  const auto id = add_microsoft(*store, "0123456789abcdef0123456789abcdef", 100000);
  ASSERT_TRUE(save_file(*store));
  auto after = remove(store, id);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->accounts.empty());
  EXPECT_FALSE(after->active_id);
  EXPECT_FALSE(*tokens->load(id));
  // The record is already gone, so a second removal reports it as not found.
  EXPECT_EQ(core::error_code(remove(store, id).error()), "not_found");
}

// 7200 s is below the 72000 s a launch asks for first, so the chain runs although the token is
// still valid. The account uses the fake's own profile id, because the name and skin are taken
// over only from a profile with the same id.
TEST_F(StoreFixture, LaunchRenewsATokenWithTwoHoursLeft) {
  auto store = open();
  const auto id = add_microsoft(*store, fake.profile_id, 7200);
  auto session = launch_session(*store, id);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_NE(session->access_token.view(), "cached-mc-token");
  EXPECT_EQ(session->user_type, "msa");
  EXPECT_EQ(fake.count(FakeSignIn::kLogin), 1u);
  auto record = find_account(*store, id);
  EXPECT_EQ(record->xuid, fake.xuid) << "identity asked while the record had no xuid";
  EXPECT_EQ(record->username, "Steve") << "the profile read after a new session";
  ASSERT_TRUE(record->skin);
  EXPECT_EQ(record->skin->url, "https://textures.minecraft.net/texture/abc");
  EXPECT_EQ(record->skin->variant, "slim");
  EXPECT_TRUE(record->last_used_at);
  // The renewed tokens went to the store.
  EXPECT_EQ((*tokens->load(id))->minecraft->token.view(), session->access_token.view());
}

// A 503 is an answer with a status, so the network-down path in `ensure_fresh` doesn't apply. The
// token is returned by the second attempt in `launch_session`, where exactly 600 s left is still
// enough.
TEST_F(StoreFixture, LaunchFallsBackToTheCachedTokenWithTenMinutesLeft) {
  auto store = open();
  const auto id = add_microsoft(*store, fake.profile_id, 600);
  // Four failing replies are queued in all, enough for up to four token requests in one launch.
  fake.push(FakeSignIn::kToken, Reply{.status = 503, .body = "<html>down</html>"});
  for (int i = 0; i < 3; ++i) fake.push(FakeSignIn::kToken, Reply{.status = 503});
  auto session = launch_session(*store, id);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->access_token.view(), "cached-mc-token");

  // One second less fails the 600 s limit, so the error of the first attempt is returned.
  clock.advance(1);  // 599 s left now
  for (int i = 0; i < 4; ++i) fake.push(FakeSignIn::kToken, Reply{.status = 503});
  auto refused = launch_session(*store, id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::error_code(refused.error()), "network");
}

// The token ran out an hour ago and is still used: with the server stopped no status comes back,
// and `ensure_fresh` doesn't look at the expiry in that case.
TEST_F(StoreFixture, NetworkDownLaunchesWithTheCachedToken) {
  auto store = open();
  const auto id = add_microsoft(*store, fake.profile_id, -3600);
  fake.server().stop();
  auto session = ensure_fresh(*store, id, 72000);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->access_token.view(), "cached-mc-token");
}

// The first call gets the refusal from the service, and marks, saves and publishes it. The second
// stops at the mark, so neither the number of requests nor the number of views grows.
TEST_F(StoreFixture, RefusedRefreshMarksTheAccountOnce) {
  auto store = open();
  const auto id = add_microsoft(*store, fake.profile_id, 0);
  fake.revoke(fake.refresh_tokens().back());
  auto r = ensure_fresh(*store, id, 600);
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_code(r.error()), "auth_needs_login");
  EXPECT_EQ(find_account(*store, id)->status, AccountStatus::NeedsReauth);
  EXPECT_TRUE(view(*store).accounts.front().needs_login);
  const auto requests = fake.server().requests().size();
  const auto publishes = published.size();
  auto again = ensure_fresh(*store, id, 600);
  EXPECT_EQ(core::error_detail(again.error()), "the last refresh was refused");
  EXPECT_EQ(fake.server().requests().size(), requests);
  EXPECT_EQ(published.size(), publishes);
}

TEST_F(StoreFixture, MissingTokensShowAsNeedsLoginUntilFound) {
  auto store = open();
  const auto id = add_microsoft(*store, fake.profile_id, 100000);
  // Works because nothing has read the tokens yet; a cached copy would hide the removal.
  ASSERT_TRUE(tokens->remove(id));
  auto r = ensure_fresh(*store, id, 600);
  EXPECT_EQ(core::error_detail(r.error()), "no stored tokens for this account");
  ASSERT_FALSE(published.empty());
  EXPECT_TRUE(published.back()["accounts"][0]["needsLogin"].get<bool>());
  // The need for a sign-in comes from the set of accounts without tokens, not from the saved
  // status, which stays ready.
  EXPECT_EQ(find_account(*store, id)->status, AccountStatus::Ready);
}

// Both threads need a renewal. The one that gets the refresh lock second reads the tokens only
// after its wait, finds the renewed ones in the cache and sends nothing.
TEST_F(StoreFixture, TwoLaunchesAtOnceRunTheChainOnce) {
  auto store = open();
  const auto id = add_microsoft(*store, fake.profile_id, 0);
  std::vector<std::thread> launches;
  std::atomic<int> ok{0};
  for (int i = 0; i < 2; ++i)
    launches.emplace_back([&] {
      if (launch_session(*store, id)) ++ok;
    });
  for (auto& t : launches) t.join();
  EXPECT_EQ(ok.load(), 2);
  EXPECT_EQ(fake.count(FakeSignIn::kLogin), 1u);
  EXPECT_EQ(fake.count(FakeSignIn::kToken), 2u);  // the code exchange of the set-up and one refresh
}

// Walks the clock over the 72000 s limit twice. At 71999 s left the token is renewed, and the new
// one lasts 86400 s; 14399 s later it has 72001 s left and is kept, and another 2 s bring it to
// 71999 and a second renewal.
TEST_F(StoreFixture, BackgroundRefreshFollowsTheClock) {
  auto store = open();
  const auto id = add_microsoft(*store, fake.profile_id, 72000);
  background_refresh(*store, id);
  EXPECT_EQ(fake.count(FakeSignIn::kLogin), 0u) << "exactly 72000 s left counts as fresh";
  clock.advance(1);
  background_refresh(*store, id);
  EXPECT_EQ(fake.count(FakeSignIn::kLogin), 1u);
  clock.advance(86400 - 72000 - 1);
  background_refresh(*store, id);
  EXPECT_EQ(fake.count(FakeSignIn::kLogin), 1u);
  clock.advance(2);
  background_refresh(*store, id);
  EXPECT_EQ(fake.count(FakeSignIn::kLogin), 2u);
}

TEST_F(StoreFixture, SetActiveSavesPublishesAndRefreshes) {
  auto store = open();
  // Added first, so this account is active and the later switch is a real change.
  add_microsoft(*store, "a0000000000000000000000000000000", 100000);
  const auto id = add_microsoft(*store, fake.profile_id, 0);
  // An unknown id is refused before anything is saved or refreshed.
  EXPECT_EQ(core::error_code(set_active(store, "nobody").error()), "not_found");
  auto v = set_active(store, id);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->active_id, id);
  EXPECT_NE(TempDir::read(dir / "accounts.json").find("\"activeId\": \"" + id + "\""), std::string::npos);
  // The refresh runs on its own thread, so the test has to wait for its login request before it
  // counts.
  EXPECT_TRUE(fake.server().await_count(FakeSignIn::kLogin, 1));
  // The refresh is over once its lock is free again.
  (void)store->refresh_lock(id)->lock(core::async::Until::timeout(std::chrono::seconds(10)));
  EXPECT_EQ(fake.count(FakeSignIn::kLogin), 1u);
}

}  // namespace
}  // namespace varu::auth::accounts
