#include "online/account/stored_sign_in.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "auth/secrets/keychain.h"
#include "online/account/account_test_support.h"
#include "tests/support/child_test.h"
#include "tests/support/fake_signin.h"
#include "tests/support/log_capture.h"

namespace varu::online {
namespace {

namespace fs = std::filesystem;
using testing::AccountBench;
using varu::testing::FakeVaruService;

std::string code_of(const core::CoreError& e) {
  const auto* area = e.get<core::AreaError>();
  return area ? area->said.code : e.to_string();
}
std::string detail_of(const core::CoreError& e) {
  const auto* area = e.get<core::AreaError>();
  return area && area->detail ? *area->detail : "";
}

TEST(StoredSignIn, RenewsWithinSixtySecondsOfTheEndAndNotBefore) {
  AccountBench bench;
  bench.store_sign_in();
  auto account = bench.make();
  auto first = varu_account_access_token(*account, false);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(bench.service.count(FakeVaruService::kRefresh), 1u);
  // 3600 s given: at 61 s left the held token serves, at 60 s it's renewed.
  bench.clock->fetch_add(3600 - 61);
  EXPECT_EQ(varu_account_access_token(*account, false)->view(), first->view());
  EXPECT_EQ(bench.service.count(FakeVaruService::kRefresh), 1u);
  bench.clock->fetch_add(1);
  auto renewed = varu_account_access_token(*account, false);
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed->view(), first->view());
  EXPECT_EQ(bench.service.count(FakeVaruService::kRefresh), 2u);
  // The rotated refresh token is the stored one.
  EXPECT_EQ(bench.stored()->varu_refresh_token->view(), bench.service.refresh_tokens().back());
  // `force` renews a valid token.
  ASSERT_TRUE(varu_account_access_token(*account, true));
  EXPECT_EQ(bench.service.count(FakeVaruService::kRefresh), 3u);
}

TEST(StoredSignIn, TheRefreshIsOneFormPostWithOneContentType) {
  AccountBench bench;
  const std::string refresh = bench.store_sign_in();
  auto account = bench.make();
  ASSERT_TRUE(varu_account_access_token(*account, false));
  const auto requests = bench.service.requests(FakeVaruService::kRefresh);
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, "refresh_token=" + refresh);
  std::size_t content_types = 0;
  for (const auto& [name, value] : r.headers)
    if (strcasecmp(name.c_str(), "Content-Type") == 0) ++content_types;
  EXPECT_EQ(content_types, 1u);
  EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_EQ(r.header("Authorization"), std::nullopt);
}

TEST(StoredSignIn, FiveAtOnceShareOneRefresh) {
  AccountBench fresh;
  fresh.store_sign_in();
  auto account = fresh.make();
  std::vector<std::string> tokens(5);
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i)
    threads.emplace_back([&, i] {
      auto t = varu_account_access_token(*account, false);
      if (t) tokens[i] = std::string(t->view());
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(fresh.service.count(FakeVaruService::kRefresh), 1u);
  for (const auto& t : tokens) EXPECT_EQ(t, tokens[0]);
  EXPECT_FALSE(tokens[0].empty());
}

TEST(StoredSignIn, A401RenewsOnceAndRetriesOnce) {
  AccountBench bench;
  bench.store_sign_in();
  auto account = bench.make();
  bench.service.push(FakeVaruService::kMe, {.status = 401, .body = R"({"error":"invalid_token"})"});
  auto reply = varu_api_send_authorized(*account, "GET", "/me", std::nullopt);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(bench.service.count(FakeVaruService::kRefresh), 2u);
  const auto me = bench.service.requests(FakeVaruService::kMe);
  ASSERT_EQ(me.size(), 2u);
  EXPECT_NE(me[0].header("Authorization"), me[1].header("Authorization"));
  EXPECT_EQ(me[1].header("Accept"), "application/json");

  bench.service.push(FakeVaruService::kMe, {.status = 401});
  bench.service.push(FakeVaruService::kMe, {.status = 401, .body = "second"});
  auto twice = varu_api_send_authorized(*account, "GET", "/me", std::nullopt);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->status, 401);
  EXPECT_EQ(twice->body, "second");
  EXPECT_EQ(bench.service.count(FakeVaruService::kMe), 4u);
  EXPECT_EQ(bench.service.count(FakeVaruService::kRefresh), 3u);
}

TEST(StoredSignIn, InvalidGrantForgetsTheSignInAndA503KeepsIt) {
  AccountBench bench;
  const std::string refresh = bench.store_sign_in();
  auto account = bench.make();
  update_varu_account_state(*account, [](VaruAccountState& s) {
    s.signed_in = true;
    s.profile = VaruProfile{};
  });

  bench.service.push(FakeVaruService::kRefresh, {.status = 503, .body = "busy"});
  auto busy = varu_account_access_token(*account, false);
  ASSERT_FALSE(busy);
  EXPECT_EQ(code_of(busy.error()), "varu_api_error");
  EXPECT_TRUE(bench.stored());
  EXPECT_TRUE(varu_account_snapshot(*account).signed_in);

  bench.service.revoke(refresh);
  auto dead = varu_account_access_token(*account, false);
  ASSERT_FALSE(dead);
  EXPECT_EQ(code_of(dead.error()), "varu_signed_out");
  EXPECT_EQ(detail_of(dead.error()).rfind("HTTP 400 from " + bench.service.base() + "/oauth/refresh: ", 0), 0u)
      << detail_of(dead.error());
  EXPECT_FALSE(bench.stored());
  const auto state = varu_account_snapshot(*account);
  EXPECT_FALSE(state.signed_in);
  EXPECT_FALSE(state.profile);
  EXPECT_EQ(bench.service.count(FakeVaruService::kRefresh), 2u);

  auto again = varu_account_access_token(*account, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(code_of(again.error()), "varu_signed_out");
  EXPECT_EQ(detail_of(again.error()), "no stored sign-in");
  EXPECT_EQ(bench.service.count(FakeVaruService::kRefresh), 2u);
}

TEST(StoredSignIn, NoStoredSignInAndServiceOff) {
  AccountBench bench;
  auto account = bench.make();
  update_varu_account_state(*account, [](VaruAccountState& s) { s.signed_in = true; });
  auto none = varu_account_access_token(*account, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(detail_of(none.error()), "no stored sign-in");
  EXPECT_FALSE(varu_account_snapshot(*account).signed_in) << "the state forgets a sign-in it can't use";

  bench.store_sign_in();
  auto off = bench.make_at(std::nullopt);
  auto token = varu_account_access_token(*off, false);
  ASSERT_FALSE(token);
  EXPECT_EQ(code_of(token.error()), "varu_unavailable");
  auto sent = varu_api_send_authorized(*off, "GET", "/me", std::nullopt);
  ASSERT_FALSE(sent);
  EXPECT_EQ(code_of(sent.error()), "varu_unavailable");
  EXPECT_EQ(bench.service.count(FakeVaruService::kRefresh), 0u);
}

TEST(StoredSignIn, RecoveryFollowsTheScopeAndTheStore) {
  struct Case {
    std::optional<std::string> scope;
    bool stored_before;
    bool after;
  };
  const std::vector<Case> cases{
      {std::nullopt, true, true},
      {std::nullopt, false, false},
      {std::string("profile\trecovery link"), false, true},
      {std::string("profile recoveryx"), true, false},
      {std::string(""), true, false},
  };
  for (const auto& c : cases) {
    AccountBench bench;
    bench.store_sign_in(c.stored_before);
    bench.service.edit([&](FakeVaruService& service) { service.scope = c.scope; });
    auto account = bench.make();
    ASSERT_TRUE(varu_account_access_token(*account, false));
    EXPECT_EQ(bench.stored()->varu_recovery, c.after) << c.scope.value_or("<none>");
    EXPECT_EQ(varu_account_snapshot(*account).recovery, c.after) << c.scope.value_or("<none>");
  }
  // A stored recovery sign-in marks the state before any renewal.
  AccountBench bench;
  bench.store_sign_in(true);
  bench.service.push(FakeVaruService::kRefresh, {.status = 503});
  auto account = bench.make();
  EXPECT_FALSE(varu_account_access_token(*account, false));
  EXPECT_TRUE(varu_account_snapshot(*account).recovery);
}

TEST(StoredSignIn, RecoveryOnlyRefusalMarksTheStateAndIsHandedBack) {
  AccountBench bench;
  bench.store_sign_in();
  auto account = bench.make();
  bench.service.push(FakeVaruService::kMe, {.status = 403, .body = R"({"error":"recovery_only"})"});
  auto reply = varu_api_send_authorized(*account, "GET", "/me", std::nullopt);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 403);
  EXPECT_TRUE(varu_account_snapshot(*account).recovery);
}

TEST(StoredSignIn, AnUnreadableStoreNeverRenews) {
  AccountBench bench;
  fs::create_directories(bench.dir / "secrets.json");
  auto account = bench.make();
  for (int i = 0; i < 2; ++i) {
    auto token = varu_account_access_token(*account, false);
    ASSERT_FALSE(token);
    EXPECT_NE(code_of(token.error()), "varu_signed_out") << "a store that can't be read isn't a sign-out";
  }
  EXPECT_EQ(bench.service.count(FakeVaruService::kRefresh), 0u);
  // Once it reads, the next call reads again and goes on.
  fs::remove_all(bench.dir / "secrets.json");
  bench.store_sign_in();
  EXPECT_TRUE(varu_account_access_token(*account, false));
}

TEST(StoredSignIn, StagingKeepsItsOwnRecord) {
  AccountBench bench;
  bench.store_sign_in(false, core::ApiEnv::Staging);
  auto account = bench.make_at(bench.service.base(), core::ApiEnv::Staging);
  ASSERT_TRUE(varu_account_access_token(*account, false));
  EXPECT_TRUE(bench.stored(core::ApiEnv::Staging));
  EXPECT_FALSE(bench.stored(core::ApiEnv::Production));
  varu_account_forget_sign_in(*account);
  EXPECT_FALSE(bench.stored(core::ApiEnv::Staging));
}

TEST(StoredSignIn, TokensNeverReachTheLog) {
  AccountBench bench;
  bench.store_sign_in();
  varu::testing::LogCapture log(bench.dir, "trace");
  auto account = bench.make();
  bench.service.push(FakeVaruService::kMe, {.status = 500, .body = "oops"});
  auto reply = varu_api_send_authorized(*account, "GET", "/me", std::nullopt);
  ASSERT_TRUE(reply);
  (void)varu_account_sign_out(*account);
  const std::string text = log.text();
  for (const auto& token : bench.service.refresh_tokens()) EXPECT_EQ(text.find(token), std::string::npos) << text;
  EXPECT_EQ(text.find("varu-access-"), std::string::npos) << text;
  EXPECT_EQ(text.find("Bearer"), std::string::npos) << text;
}

TEST(SignOut, RevokesWithTheTokensAndCancelsAWaitingSignIn) {
  AccountBench bench;
  bench.store_sign_in();
  auto account = bench.make();
  update_varu_account_state(*account, [](VaruAccountState& s) { s.signed_in = true; });
  auto [sender, receiver] = core::async::bounded_channel<SignInOutcome>(1);
  account->pending.set(PendingSignIn{"state-1", std::move(sender)});

  const auto view = varu_account_sign_out(*account);
  auto outcome = receiver.recv(core::async::Until::timeout(std::chrono::seconds(0)));
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_TRUE(outcome->error().is_cancelled());
  EXPECT_FALSE(view.signed_in);
  EXPECT_FALSE(view.profile);
  EXPECT_FALSE(bench.stored());

  const auto logout = bench.service.requests(FakeVaruService::kLogout);
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].method, "POST");
  EXPECT_EQ(logout[0].body, "refresh_token=" + bench.service.refresh_tokens().back());
  EXPECT_EQ(logout[0].header("Content-Type"), "application/x-www-form-urlencoded");
  const auto auth = logout[0].header("Authorization");
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->rfind("Bearer varu-access-", 0), 0u);
  EXPECT_FALSE(bench.service.refresh_token_valid(bench.service.refresh_tokens().back()));
}

TEST(SignOut, EveryRoadEndsSignedOut) {
  struct Case {
    std::string_view name;
    std::function<void(AccountBench&, const std::string& refresh)> arrange;
    std::string log_line;  // "" : nothing logged
    std::size_t logouts;
    bool api_down;
  };
  const std::vector<Case> cases{
      {"renewal refused", [](AccountBench& b, const std::string& refresh) { b.service.revoke(refresh); },
       "Varu sign-out without revoking [varu_signed_out]", 0, false},
      {"revocation 500",
       [](AccountBench& b, const std::string&) {
         b.service.push(FakeVaruService::kLogout, {.status = 500, .body = "oops"});
       },
       "Varu sign-out: HTTP 500 from {base}/oauth/logout: oops", 1, false},
      {"no answer",
       [](AccountBench& b, const std::string&) {
         b.service.push(FakeVaruService::kLogout, {.status = 200, .drop_after = 0, .announced_length = 10});
       },
       "Varu sign-out: ", 1, true},
  };
  for (const auto& c : cases) {
    AccountBench bench;
    const std::string refresh = bench.store_sign_in();
    auto account = bench.make();
    update_varu_account_state(*account, [](VaruAccountState& s) { s.signed_in = true; });
    c.arrange(bench, refresh);
    varu::testing::LogCapture log(bench.dir, "info");
    const auto view = varu_account_sign_out(*account);
    EXPECT_FALSE(view.signed_in) << c.name;
    EXPECT_EQ(view.api_down, c.api_down) << c.name;
    EXPECT_FALSE(bench.stored()) << c.name;
    EXPECT_EQ(bench.service.count(FakeVaruService::kLogout), c.logouts) << c.name;
    std::string line = c.log_line;
    if (auto at = line.find("{base}"); at != std::string::npos) line.replace(at, 6, bench.service.base());
    EXPECT_EQ(log.count(line), 1u) << c.name << ": " << log.text();
  }
}

TEST(SignOut, WithoutARefreshTokenTheFormIsEmpty) {
  AccountBench bench;
  auto account = bench.make();
  update_varu_account_state(*account, [](VaruAccountState& s) { s.signed_in = true; });
  {
    // An access token held with no refresh token beside it.
    auto held = account->sign_in.lock(core::async::Until::forever());
    ASSERT_TRUE(held);
    (*held)->loaded = true;
    (*held)->access_token = auth::SecretText(std::string_view("held-access"));
    (*held)->expires_at = bench.clock->load() + 3600;
  }
  EXPECT_FALSE(varu_account_sign_out(*account).signed_in);
  const auto logout = bench.service.requests(FakeVaruService::kLogout);
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].body, "");
  EXPECT_EQ(logout[0].header("Authorization"), "Bearer held-access");
}

TEST(SignOut, SignedOutOrOffSendsNothing) {
  AccountBench bench;
  bench.store_sign_in();
  EXPECT_FALSE(varu_account_sign_out(*bench.make()).signed_in);
  bench.store_sign_in();
  auto off = bench.make_at(std::nullopt);
  update_varu_account_state(*off, [](VaruAccountState& s) { s.signed_in = true; });
  EXPECT_FALSE(varu_account_sign_out(*off).signed_in);
  EXPECT_EQ(bench.service.server().requests().size(), 0u);
  EXPECT_FALSE(bench.stored());
}

// The whole road once on the system keychain: gnome-keyring's Secret
// Service on a private session bus, in a child run of this program.
TEST(StoredSignInKeychain, AgainstARealSecretService) {
#if defined(__SANITIZE_THREAD__)
  // GLib's and libsecret's worker threads aren't built with the thread
  // sanitizer, so it reports their own hand-overs; the ASan run covers this.
  GTEST_SKIP() << "the secret service's libraries aren't instrumented for ThreadSanitizer";
#endif
  if (std::getenv("VARU_TEST_SECRET_SERVICE")) GTEST_SKIP();
  varu::testing::TempDir dir;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  auto run = varu::testing::run_self("StoredSignInKeychainInner.*",
                                     {{"HOME", (dir / "home").string()},
                                      {"XDG_RUNTIME_DIR", (dir / "run").string()},
                                      {"XDG_DATA_HOME", (dir / "home/data").string()},
                                      {"VARU_TEST_SECRET_SERVICE", "keyring"}},
                                     varu::testing::private_keyring_prefix(), 90);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(StoredSignInKeychainInner, KeepsRenewsAndForgets) {
  if (!std::getenv("VARU_TEST_SECRET_SERVICE")) GTEST_SKIP() << "runs inside StoredSignInKeychain";
  varu::testing::TempDir secrets;
  auto store = auth::KeychainStore::open(secrets / "secrets");
  ASSERT_TRUE(store) << store.error().to_string();
  AccountBench bench(*store);
  const std::string first = bench.store_sign_in();
  auto account = bench.make();
  ASSERT_TRUE(varu_account_access_token(*account, false));
  const auto kept = bench.stored();
  ASSERT_TRUE(kept && kept->varu_refresh_token);
  EXPECT_EQ(kept->varu_refresh_token->view(), bench.service.refresh_tokens().back());
  EXPECT_NE(kept->varu_refresh_token->view(), first);
  // Sealed on disk: the token isn't there in the clear.
  for (const auto& entry : fs::directory_iterator(secrets / "secrets"))
    EXPECT_EQ(varu::testing::TempDir::read(entry.path()).find(bench.service.refresh_tokens().back()),
              std::string::npos);
  (void)varu_account_sign_out(*account);
  EXPECT_FALSE(bench.stored());
}

}  // namespace
}  // namespace varu::online
