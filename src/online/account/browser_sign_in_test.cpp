/*
 * Runs the browser sign-in against a fake account service and a fake browser. Whole sign-ins go
 * through `varu_account_sign_in`: the browser gets the login address, follows it at the service
 * and hands the returned link to `varu_sign_in_callback`, after which the token and profile
 * requests reach the same fake. Other tests fill the pending slot themselves to see how single
 * links are routed, or compare the form encoding with Node's. Failures are judged by error code
 * and detail, and by what was stored or sent.
 */
#include "online/account/browser_sign_in.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "core/command_error.h"
#include "core/util/fs.h"
#include "online/account/account_test_support.h"
#include "tests/support/fake_signin.h"
#include "tests/support/log_capture.h"
#include "tests/support/timeouts.h"

namespace varu::online {
namespace {

using testing::AccountBench;
using varu::testing::FakeVaruService;

// The user's browser: remembers every address it was asked to open and,
// when told to, goes through the service's login page and hands the link
// it is sent back to the launcher.
struct Browser {
  FakeVaruService& service;
  std::function<bool(std::string_view)> back_to_launcher;
  // False leaves the callback to the test, which can then send it late, in another order or not at
  // all.
  bool goes_through = true;
  // When set, the opening fails with this text before the address is recorded.
  std::optional<std::string> refuse;

  // Guards `urls`, as two sign-ins can open the browser from different threads. The settings above
  // aren't guarded and are set before a sign-in starts.
  std::mutex mutex;
  std::condition_variable opened;
  std::vector<std::string> urls;

  OpenInBrowser opener() {
    // The opener keeps `this`, so the Browser must outlive the sign-ins that use it.
    return [this](const std::string& url) -> core::TextResult<void> {
      if (refuse) return std::unexpected(*refuse);
      {
        // Held for the push only, so a waiter can wake and the login round trip runs without the
        // lock.
        std::lock_guard lock(mutex);
        urls.push_back(url);
      }
      opened.notify_all();
      if (goes_through) {
        // Here the link comes back before the opener returns, so the outcome lies in the channel
        // before the sign-in starts to wait for it.
        const std::string link = service.follow_login(url);
        EXPECT_FALSE(link.empty()) << url;
        EXPECT_TRUE(back_to_launcher(link)) << link;
      }
      return {};
    };
  }
  bool await_opened(std::size_t n) {
    std::unique_lock lock(mutex);
    return opened.wait_for(lock, varu::testing::timeouts::event(), [&] { return urls.size() >= n; });
  }
  std::string url(std::size_t i) {
    std::lock_guard lock(mutex);
    return urls.at(i);
  }
};

std::string query_value(const std::string& url, const std::string& key) {
  const auto mark = url.find('?');
  auto form = varu::testing::parse_form(mark == std::string::npos ? "" : url.substr(mark + 1));
  return form[key];
}

struct BrowserSignIn : ::testing::Test {
  AccountBench bench;
  std::shared_ptr<VaruAccount> account = bench.make();
  Browser browser{bench.service, [this](std::string_view link) { return varu_sign_in_callback(*account, link); }};

  // An account on the same fake service with the bench's options but its own wait.
  std::shared_ptr<VaruAccount> with_wait(std::chrono::milliseconds wait) {
    auto o = bench.options();
    o.sign_in_wait = wait;
    return bench.make_at(bench.service.base(), core::ApiEnv::Production, o);
  }
};

TEST_F(BrowserSignIn, CompletesFromTheCallbackLink) {
  auto view = varu_account_sign_in(*account, browser.opener());
  ASSERT_TRUE(view) << view.error().to_string();
  EXPECT_TRUE(view->signed_in);
  EXPECT_FALSE(view->recovery);
  ASSERT_TRUE(view->profile);
  EXPECT_EQ(view->profile->account.id, "acc-1");
  // The pair is kept: the stored refresh token is the one the service gave.
  auto stored = bench.stored();
  ASSERT_TRUE(stored && stored->varu_refresh_token);
  EXPECT_TRUE(bench.service.refresh_token_valid(std::string(stored->varu_refresh_token->view())));
  EXPECT_FALSE(account->pending.get());

  const std::string url = browser.url(0);
  EXPECT_TRUE(
      url.starts_with(bench.service.base() +
                      "/oauth/discord/login?client_id=varu-launcher&redirect_uri=varu%3A%2F%2Fauth%2Fcallback&state="))
      << url;
  EXPECT_TRUE(url.ends_with("&code_challenge_method=S256")) << url;
  EXPECT_EQ(query_value(url, "state").size(), 43u);
  const auto token = bench.service.requests(FakeVaruService::kToken);
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(token[0].header("Accept"), "application/json");
  EXPECT_TRUE(token[0].body.starts_with("grant_type=authorization_code&code=")) << token[0].body;
  EXPECT_EQ(varu::testing::parse_form(token[0].body)["code_verifier"].size(), 86u);
}

TEST_F(BrowserSignIn, TheScopeDecidesRecoveryOnlyAndTwoTokensAreEnough) {
  struct Case {
    std::optional<std::string> scope;
    bool pair_only;
    bool recovery;
  };
  // The same account signs in each round, so the second case also shows that an earlier recovery
  // mark is overwritten. "recoveryx" must not count as the word "recovery", and an absent scope
  // falls back to the false that the sign-in passes on.
  for (const Case& c : {Case{"profile recovery", false, true}, Case{"recoveryx", false, false},
                        Case{std::nullopt, false, false}, Case{std::nullopt, true, false}}) {
    bench.service.edit([&](FakeVaruService& f) {
      f.scope = c.scope;
      f.token_pair_only = c.pair_only;
    });
    auto view = varu_account_sign_in(*account, browser.opener());
    ASSERT_TRUE(view) << view.error().to_string();
    EXPECT_TRUE(view->signed_in);
    EXPECT_EQ(view->recovery, c.recovery) << c.scope.value_or("(none)");
    EXPECT_EQ(bench.stored()->varu_recovery, c.recovery);
  }
}

TEST_F(BrowserSignIn, TokenEndpointRefusals) {
  struct Case {
    varu::testing::Reply reply;
    std::string code;
  };
  // The 400 ends as varu_signin_failed rather than a signed-out error, while the 403 keeps a code
  // of its own. The last reply passes the status check and fails only when its tokens are read, as
  // one is missing.
  const std::vector<Case> cases{
      {{.status = 400, .body = R"({"error":"invalid_grant"})", .content_type = "application/json"},
       "varu_signin_failed"},
      {{.status = 403, .body = R"({"error":"account_banned"})", .content_type = "application/json"},
       "varu_account_banned"},
      {{.status = 500, .body = "<html>down</html>", .content_type = "text/html"}, "varu_api_error"},
      {{.status = 200, .body = R"({"access_token":"only-one"})", .content_type = "application/json"}, "json"},
  };
  for (const Case& c : cases) {
    bench.service.push(FakeVaruService::kToken, c.reply);
    auto view = varu_account_sign_in(*account, browser.opener());
    ASSERT_FALSE(view) << c.code;
    EXPECT_EQ(core::error_code(view.error()), c.code);
    if (c.code == "varu_signin_failed") {
      EXPECT_EQ(core::error_detail(view.error()),
                "HTTP 400 from " + bench.service.base() + "/oauth/token: {\"error\":\"invalid_grant\"}");
    }
    // Nothing was kept.
    EXPECT_FALSE(varu_account_snapshot(*account).signed_in) << c.code;
    // A refusal returns before the tokens are stored or the account marked, so the next round
    // starts signed out.
    EXPECT_FALSE(bench.stored()) << c.code;
  }
}

TEST_F(BrowserSignIn, AProfileReadThatFailsForTheNetworkStillSignsIn) {
  // The tokens are kept before this read, and its error isn't varu_signed_out, so the sign-in
  // returns the current view without a profile.
  bench.service.push(FakeVaruService::kMe, {.status = 200, .body = R"({"account":{}})", .drop_after = 3});
  auto view = varu_account_sign_in(*account, browser.opener());
  ASSERT_TRUE(view) << view.error().to_string();
  EXPECT_TRUE(view->signed_in);
  EXPECT_FALSE(view->profile);
  EXPECT_TRUE(bench.stored());
}

TEST_F(BrowserSignIn, RefusedOnTheLoginPage) {
  bench.service.edit([](FakeVaruService& f) { f.login_error = {{"access_denied", "The user said no"}}; });
  auto view = varu_account_sign_in(*account, browser.opener());
  ASSERT_FALSE(view);
  EXPECT_EQ(core::error_code(view.error()), "varu_signin_denied");
  EXPECT_EQ(core::error_detail(view.error()), "access_denied: The user said no");
  // The error came through the callback in place of a code, so there was nothing to exchange.
  EXPECT_EQ(bench.service.count(FakeVaruService::kToken), 0u);
}

TEST_F(BrowserSignIn, ABrowserThatWontOpen) {
  browser.refuse = "xdg-open: no method available";
  auto view = varu_account_sign_in(*account, browser.opener());
  ASSERT_FALSE(view);
  EXPECT_EQ(core::error_code(view.error()), "auth_browser_failed");
  EXPECT_EQ(core::error_detail(view.error()), "xdg-open: no method available");
  // No callback came to empty the slot; the sign-in cleared its own entry.
  EXPECT_FALSE(account->pending.get());
  EXPECT_EQ(bench.service.count(FakeVaruService::kToken), 0u);
}

TEST_F(BrowserSignIn, TheWaitEndsAndALateCallbackFindsNoSignIn) {
  varu::testing::LogCapture log(bench.dir, "varu_online=info");
  auto quick = with_wait(std::chrono::milliseconds(50));
  browser.goes_through = false;
  auto view = varu_account_sign_in(*quick, browser.opener());
  ASSERT_FALSE(view);
  EXPECT_EQ(core::error_code(view.error()), "varu_signin_timeout");
  EXPECT_FALSE(quick->pending.get());
  // The address is followed only after the timeout. The link is still a proper callback, so the
  // call returns true, but the slot is empty.
  const std::string link = bench.service.follow_login(browser.url(0));
  EXPECT_TRUE(varu_sign_in_callback(*quick, link));
  EXPECT_EQ(log.count("a Varu sign-in callback came with no sign-in waiting; ignored"), 1u);
  EXPECT_EQ(bench.service.count(FakeVaruService::kToken), 0u);
}

TEST_F(BrowserSignIn, ANewerSignInCancelsTheOlderWhoseCallbackIsThenIgnored) {
  varu::testing::LogCapture log(bench.dir, "varu_online=info");
  browser.goes_through = false;
  // In a thread of its own, as the call blocks while it waits for an outcome.
  auto older = std::async(std::launch::async, [&] { return varu_account_sign_in(*account, browser.opener()); });
  // The older sign-in parks before it opens the browser, so one address means the newer will find
  // it in the slot. It also fixes which address is which: 0 is the older's, 1 the newer's.
  ASSERT_TRUE(browser.await_opened(1));
  auto newer = std::async(std::launch::async, [&] { return varu_account_sign_in(*account, browser.opener()); });
  auto first = older.get();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().is_cancelled());
  // The cancellation is sent before the newer sign-in opens its page, so the older's end doesn't
  // prove a second address yet.
  ASSERT_TRUE(browser.await_opened(2));
  // The older sign-in's link is for another sign-in now; the newer goes on.
  EXPECT_TRUE(varu_sign_in_callback(*account, bench.service.follow_login(browser.url(0))));
  EXPECT_EQ(log.count("a Varu sign-in callback for another sign-in; ignored"), 1u);
  EXPECT_TRUE(varu_sign_in_callback(*account, bench.service.follow_login(browser.url(1))));
  auto second = newer.get();
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_TRUE(second->signed_in);
  EXPECT_NE(query_value(browser.url(0), "state"), query_value(browser.url(1), "state"));
}

TEST_F(BrowserSignIn, TheServiceOffSendsNothing) {
  auto off = bench.make_at(std::nullopt);
  auto view = varu_account_sign_in(*off, browser.opener());
  ASSERT_FALSE(view);
  EXPECT_EQ(core::error_code(view.error()), "varu_unavailable");
  EXPECT_TRUE(browser.urls.empty());
}

// What the callback does with the sign-in that waits for it.
TEST(SignInCallbackRouting, ByStateErrorAndCode) {
  AccountBench bench;
  auto account = bench.make();
  const std::string state = "s0123456789012345678901234567890123456789ab";
  struct Case {
    std::string link;
    std::string outcome;  // "code:<code>", an error code, or "waits"
    std::string detail = {};
  };
  const std::string base = "varu://auth/callback?state=" + state;
  // An error wins over a code in the same link. The table match is case-sensitive, so
  // "Access_Denied" gives the general failure, with the secret in its description masked. The
  // scheme and host may be upper case and the path may end in a slash. Of the links that leave it
  // waiting, one has no code or error, one no state, one a state of equal length with shifted
  // bytes, and one a state a byte too long.
  const std::vector<Case> cases{
      {base + "&code=the-code", "code:the-code"},
      {base + "&code=the-code&error=access_denied&error_description=No+thanks", "varu_signin_denied",
       "access_denied: No thanks"},
      {base + "&error=relink_expired", "varu_relink_expired", "relink_expired: "},
      {base + "&error=discord_in_use&error_description=taken", "varu_discord_in_use", "discord_in_use: taken"},
      {base + "&error=discord_no_email", "varu_discord_no_email", "discord_no_email: "},
      {base + "&error=Access_Denied&error_description=see+code%3Dsecret-value", "varu_signin_failed",
       "Access_Denied: see code=***"},
      {"VARU://AUTH/callback/?state=" + state + "&code=c2", "code:c2"},
      {base, "waits"},
      {"varu://auth/callback?code=c3&error=access_denied", "waits"},
      {"varu://auth/callback?state=" + state.substr(1) + "x&code=c4", "waits"},
      {"varu://auth/callback?state=" + state + "x&code=c5", "waits"},
  };
  for (const Case& c : cases) {
    // A fresh channel and slot each round, since a "waits" round leaves its sign-in parked.
    auto [sender, receiver] = core::async::bounded_channel<SignInOutcome>(1);
    account->pending.set(PendingSignIn{state, std::move(sender)});
    EXPECT_TRUE(varu_sign_in_callback(*account, c.link)) << c.link;
    const bool still_waits = account->pending.get().has_value();
    if (c.outcome == "waits") {
      EXPECT_TRUE(still_waits) << c.link;
      continue;
    }
    EXPECT_FALSE(still_waits) << c.link;
    // No wait is needed: the callback puts the outcome in the channel before it returns.
    auto got = receiver.recv(core::async::Until::timeout(std::chrono::seconds(0)));
    ASSERT_TRUE(got) << c.link;
    if (c.outcome.starts_with("code:")) {
      ASSERT_TRUE(*got) << c.link;
      EXPECT_EQ((*got)->view(), c.outcome.substr(5));
    } else {
      ASSERT_FALSE(*got) << c.link;
      EXPECT_EQ(core::error_code(got->error()), c.outcome) << c.link;
      EXPECT_EQ(core::error_detail(got->error()), c.detail) << c.link;
    }
    // A second callback finds nothing waiting.
    EXPECT_TRUE(varu_sign_in_callback(*account, c.link));
  }
  // Other links aren't callbacks and leave the slot alone.
  auto [sender, receiver] = core::async::bounded_channel<SignInOutcome>(1);
  account->pending.set(PendingSignIn{state, std::move(sender)});
  // The path is case-sensitive, unlike the scheme and host, so "Callback" doesn't match; nor does
  // another scheme.
  for (const char* other : {"varu://auth/Callback?state=x&code=y", "varu://play/skyblock", "https://auth/callback"})
    EXPECT_FALSE(varu_sign_in_callback(*account, other)) << other;
  EXPECT_TRUE(account->pending.get());
  // Cancelling sends the outcome through the channel and empties the slot, so the second try has
  // nothing to cancel and gives false.
  EXPECT_TRUE(cancel_varu_sign_in(*account));
  auto cancelled = receiver.recv(core::async::Until::timeout(std::chrono::seconds(0)));
  ASSERT_TRUE(cancelled && !*cancelled);
  EXPECT_TRUE(cancelled->error().is_cancelled());
  EXPECT_FALSE(cancel_varu_sign_in(*account));
}

TEST(SameBytes, ComparesWholeTexts) {
  EXPECT_TRUE(same_bytes("abc", "abc"));
  EXPECT_TRUE(same_bytes("", ""));
  EXPECT_FALSE(same_bytes("abc", "abd"));
  EXPECT_FALSE(same_bytes("abc", "ab"));
  // An early difference has to survive the equal bytes after it: 'x' against 'a' sets 0x19 and the
  // rest add nothing.
  EXPECT_FALSE(same_bytes("xbc", "abc"));
}

// Node's URLSearchParams serialises the same pairs on its own; the bytes
// must agree.
std::string node_form(const std::vector<std::pair<std::string, std::string>>& pairs,
                      const varu::testing::TempDir& dir) {
  nlohmann::json list = nlohmann::json::array();
  // An array of two-element arrays keeps the order of the pairs, which the comparison depends on.
  for (const auto& [k, v] : pairs) list.push_back({k, v});
  // The pairs travel in a file, so quotes, tabs and newlines in them need no shell quoting.
  const auto file = dir / "pairs.json";
  EXPECT_TRUE(core::write_atomic(file, list.dump()));
  // With -e the first argument after the script is process.argv[1]. The timeout ends a Node that
  // hangs, so the test can't block on it.
  const std::string command =
      "timeout 60 node -e 'const fs=require(\"fs\");"
      "process.stdout.write(new URLSearchParams(JSON.parse(fs.readFileSync(process.argv[1],\"utf8\"))).toString())' " +
      file.string();
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    // popen starts a shell, so a missing node or a timeout shows up here as a nonzero status.
    EXPECT_EQ(pclose(pipe), 0) << command;
  } else {
    ADD_FAILURE() << "node didn't start";
  }
  return out;
}

TEST(FormEncoding, TheLoginAddressAndTheTokenBodyAsNodeWritesThem) {
  varu::testing::TempDir dir;
  // Mixes a space, separators, marks that form encoding leaves alone (* - . _), ones it escapes
  // (such as ~ and '), a literal percent sign and characters of two and four UTF-8 bytes.
  const std::string odd = "a b&c=d+e*f-g.h_i~j%k/l?m\u00e9\U0001F600'!()";
  const auto relink = std::optional<auth::SecretText>(auth::SecretText(odd));
  auto url = varu_discord_login_url("https://api.example.test", "st~ate", "chal lenge", relink);
  ASSERT_TRUE(url) << url.error().to_string();
  const std::string prefix = "https://api.example.test/oauth/discord/login?";
  ASSERT_TRUE(url->starts_with(prefix));
  EXPECT_EQ(url->substr(prefix.size()), node_form({{"client_id", std::string(kVaruClientId)},
                                                   {"redirect_uri", std::string(kVaruRedirectUri)},
                                                   {"state", "st~ate"},
                                                   {"code_challenge", "chal lenge"},
                                                   {"code_challenge_method", "S256"},
                                                   {"relink", odd}},
                                                  dir));
  // A relink of a space and "&" goes last, a space as "+", "&" encoded.
  auto plain = varu_discord_login_url("https://api.example.test", "s", "c", auth::SecretText("x y&z"));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->ends_with("&code_challenge_method=S256&relink=x+y%26z")) << *plain;
  auto without = varu_discord_login_url("https://api.example.test", "s", "c", std::nullopt);
  ASSERT_TRUE(without);
  EXPECT_TRUE(without->ends_with("&code_challenge_method=S256")) << *without;

  AccountBench bench;
  auto account = bench.make();
  FormPairs form;
  form.emplace_back("grant_type", auth::SecretText("authorization_code"));
  form.emplace_back("code", auth::SecretText(odd));
  // Keys are encoded too: the space and "=" in this one must not read as separators.
  form.emplace_back("odd key=", auth::SecretText("\t\n"));
  const auto request = varu_post_form(*account, "https://api.example.test/oauth/token", form);
  EXPECT_EQ(request.body.value_or(""),
            node_form({{"grant_type", "authorization_code"}, {"code", odd}, {"odd key=", "\t\n"}}, dir));

  // The address is checked with the path already added, before a query is built.
  auto bad = varu_discord_login_url("not a url", "s", "c", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(core::error_code(bad.error()), "varu_unavailable");
}

}  // namespace
}  // namespace varu::online
