#include "auth/chain.h"

#include <gtest/gtest.h>

#include "auth/secrets/mod.h"
#include "auth/signin_test_support.h"
#include "core/async/manual_clock.h"
#include "core/async/runtime.h"
#include "core/command_error.h"

namespace varu::auth::chain {
namespace {

using varu::testing::FakeSignIn;
using varu::testing::Reply;

struct ChainFixture : ::testing::Test {
  FakeSignIn fake;
  http::Context http = auth::testing::fake_context(fake);
  auth::testing::TestClock clock;
  // The gate reads the clock of the runtime this thread is in.
  std::shared_ptr<core::async::ManualClock> mono = std::make_shared<core::async::ManualClock>();
  core::async::Runtime rt{core::async::Runtime::Options{.workers = 1, .clock = mono}};
  core::async::Runtime::Enter in_rt{rt};
  RateGate gate;

  ChainContext context() {
    ChainContext c;
    c.http = &http;
    c.client_id = std::string(auth::testing::kClientId);
    c.gate = &gate;
    c.now = clock.fn();
    return c;
  }

  Secrets fresh() {
    // Let the fake hand out a refresh token through an authorization code.
    http::Context ctx = http;
    core::HttpRequest req;
    req.method = "POST";
    req.url = ctx.endpoints.token;
    req.headers = {{"content-type", "application/x-www-form-urlencoded"}};
    req.body = "grant_type=authorization_code&code=fake-authorization-code&code_verifier=v";
    auto reply = http::send(ctx, req);
    EXPECT_TRUE(reply && reply->status == 200);
    Secrets s;
    s.ms_refresh_token = SecretText(fake.refresh_tokens().back());
    return s;
  }

  std::string code_of(const core::Result<ChainOutcome>& r) { return r ? "ok" : core::error_code(r.error()); }
};

TEST_F(ChainFixture, FullRenewalThenReuseOfEveryValidLink) {
  Secrets s = fresh();
  const std::string first_refresh(s.ms_refresh_token->view());
  auto r = refresh(context(), s, 600, true);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->renewed);
  EXPECT_EQ(r->xuid, fake.xuid);
  EXPECT_EQ(r->gamertag, fake.gamertag);
  ASSERT_TRUE(s.minecraft && s.xsts && s.xbox && s.ms_access);
  EXPECT_NE(s.ms_refresh_token->view(), first_refresh) << "the rotated refresh token is kept";
  EXPECT_EQ(s.minecraft->expires_at, clock.now->load() + 86400);
  EXPECT_EQ(fake.count(FakeSignIn::kXsts), 2u) << "main and identity XSTS requests";

  // Fresh enough: nothing is sent.
  auto again = refresh(context(), s, 600, true);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->renewed);
  EXPECT_EQ(fake.count(FakeSignIn::kLogin), 1u);

  // Only the Minecraft token is stale: XSTS is reused, one login made.
  s.minecraft->expires_at = clock.now->load() + 599;
  auto login_only = refresh(context(), s, 600, false);
  ASSERT_TRUE(login_only);
  EXPECT_TRUE(login_only->renewed);
  EXPECT_EQ(fake.count(FakeSignIn::kToken), 2u);  // the code exchange and the first renewal
  EXPECT_EQ(fake.count(FakeSignIn::kUser), 1u);
  EXPECT_EQ(fake.count(FakeSignIn::kXsts), 2u);
  EXPECT_EQ(fake.count(FakeSignIn::kLogin), 2u);
}

TEST_F(ChainFixture, LimitsAreInclusive) {
  Secrets s = fresh();
  ASSERT_TRUE(refresh(context(), s, 600, false));
  const auto now = clock.now->load();
  s.minecraft->expires_at = now + 72000;
  EXPECT_FALSE(refresh(context(), s, 72000, false)->renewed);
  // An XSTS token with exactly 300 s left is reused; with 299 it is renewed
  // from the still valid Xbox token.
  s.minecraft->expires_at = now;
  s.xsts->expires_at = now + 300;
  ASSERT_TRUE(refresh(context(), s, 600, false));
  EXPECT_EQ(fake.count(FakeSignIn::kXsts), 1u);
  s.minecraft->expires_at = now;
  s.xsts->expires_at = now + 299;
  ASSERT_TRUE(refresh(context(), s, 600, false));
  EXPECT_EQ(fake.count(FakeSignIn::kXsts), 2u);
  EXPECT_EQ(fake.count(FakeSignIn::kUser), 1u);
}

TEST_F(ChainFixture, NoRefreshTokenNeedsLoginWithoutARequest) {
  Secrets s;
  auto r = refresh(context(), s, 600, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_code(r.error()), "auth_needs_login");
  EXPECT_EQ(core::error_detail(r.error()), "no Microsoft refresh token stored");
  EXPECT_TRUE(fake.server().requests().empty());
}

TEST_F(ChainFixture, RotatedRefreshTokenIsSavedBeforeTheXboxRequest) {
  Secrets s = fresh();
  auto store = std::make_shared<MemoryStore>();
  auto ctx = context();
  ctx.store = store;
  ctx.account_id = "acc";
  // The login fails after the Microsoft and Xbox renewals.
  fake.push(FakeSignIn::kLogin, Reply{.status = 503});
  auto r = refresh(ctx, s, 600, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_code(r.error()), "network");
  auto saved = *store->load("acc");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->ms_refresh_token->view(), fake.refresh_tokens().back());
  EXPECT_TRUE(s.xbox && s.xsts && s.ms_access) << "renewed links stay in the record";
}

TEST_F(ChainFixture, RefusedLoginRenewsFromXstsThenFromMicrosoftThenGivesUp) {
  Secrets s = fresh();
  ASSERT_TRUE(refresh(context(), s, 600, false));
  s.minecraft.reset();
  for (int i = 0; i < 3; ++i) fake.push(FakeSignIn::kLogin, Reply{.status = 401});
  auto r = refresh(context(), s, 600, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_code(r.error()), "auth_needs_login");
  EXPECT_EQ(core::error_detail(r.error()), "Xsts token still refused after renewing the chain");
  EXPECT_EQ(fake.count(FakeSignIn::kLogin), 4u);
  EXPECT_EQ(fake.count(FakeSignIn::kXsts), 3u) << "XSTS renewed twice";
  EXPECT_EQ(fake.count(FakeSignIn::kToken), 3u) << "Microsoft renewed once";
}

TEST_F(ChainFixture, FreshMicrosoftTokenRefusedByXboxIsNotRenewedAgain) {
  Secrets s = fresh();
  fake.push(FakeSignIn::kUser, Reply{.status = 401});
  auto r = refresh(context(), s, 600, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_code(r.error()), "auth_needs_login");
  EXPECT_EQ(core::error_detail(r.error()), "MsAccess token still refused after renewing the chain");
  EXPECT_EQ(fake.count(FakeSignIn::kToken), 2u);
}

TEST_F(ChainFixture, EachLinksFailureHasItsCode) {
  struct Case {
    std::string path;
    Reply reply;
    std::string code;
  };
  const std::vector<Case> cases = {
      {FakeSignIn::kToken, Reply{.status = 400, .body = R"({"error":"invalid_grant","error_codes":[70000]})", .content_type = "application/json"}, "auth_needs_login"},
      {FakeSignIn::kToken, Reply{.status = 400, .body = R"({"error":"invalid_client"})", .content_type = "application/json"}, "auth_app_misconfigured"},
      {FakeSignIn::kUser, Reply{.status = 400, .body = "bad"}, "auth_xbox_failed"},
      {FakeSignIn::kUser, Reply{.status = 500}, "network"},
      {FakeSignIn::kUser, Reply{.status = 200, .body = R"({"NotAfter":"x","Token":"t","DisplayClaims":{"xui":[{}]}})", .content_type = "application/json"}, "auth_xbox_failed"},
      {FakeSignIn::kUser, Reply{.status = 200, .body = R"({"NotAfter":"x","Token":"t"})", .content_type = "application/json"}, "json"},
      {FakeSignIn::kXsts, Reply{.status = 401, .body = R"({"XErr":2148916233})"}, "auth_xsts_no_xbox"},
      {FakeSignIn::kXsts, Reply{.status = 401, .body = R"({"XErr":2148916228})"}, "auth_xsts_banned"},
      {FakeSignIn::kXsts, Reply{.status = 403, .body = R"({"XErr":2148916262})"}, "auth_xsts_other"},
      {FakeSignIn::kXsts, Reply{.status = 401}, "auth_xbox_failed"},
      {FakeSignIn::kXsts, Reply{.status = 503}, "network"},
      {FakeSignIn::kLogin, Reply{.status = 400, .body = R"({"error":"BadRequest"})", .content_type = "application/json"}, "auth_minecraft_failed"},
      {FakeSignIn::kLogin, Reply{.status = 403, .body = "Invalid app registration, see https://aka.ms/AppRegInfo"}, "auth_app_not_approved"},
      {FakeSignIn::kLogin, Reply{.status = 403, .body = R"({"details":{"reason":"ACCOUNT_SUSPENDED"}})"}, "auth_suspended"},
      {FakeSignIn::kLogin, Reply{.status = 403, .body = R"({"details":{"reason":"account_suspended"}})"}, "auth_minecraft_failed"},
      {FakeSignIn::kLogin, Reply{.status = 502}, "network"},
      {FakeSignIn::kLogin, Reply{.status = 200, .body = R"({"access_token":"t","expires_in":"5"})", .content_type = "application/json"}, "json"},
  };
  for (const auto& c : cases) {
    FakeSignIn local;
    http::Context ctx = auth::testing::fake_context(local);
    RateGate g;
    ChainContext cc{&ctx, std::string(auth::testing::kClientId), &g, nullptr, nullptr, std::nullopt, clock.fn()};
    // A refresh token of this fake.
    core::HttpRequest req{"POST", ctx.endpoints.token, {}, "grant_type=authorization_code&code=fake-authorization-code&code_verifier=v"};
    ASSERT_TRUE(http::send(ctx, req));
    Secrets s;
    s.ms_refresh_token = SecretText(local.refresh_tokens().back());
    local.push(c.path, c.reply);
    auto r = refresh(cc, s, 600, false);
    EXPECT_EQ(code_of(r), c.code) << c.path << " " << c.reply.status << " " << c.reply.body;
  }
}

TEST_F(ChainFixture, RateGateBacksOffThirtySixtyThenOneTwenty) {
  Secrets s = fresh();
  ASSERT_TRUE(refresh(context(), s, 600, false));
  const auto stale = [&] { s.minecraft.reset(); };
  const auto detail = [](const core::Result<ChainOutcome>& r) { return core::error_detail(r.error()).value_or(""); };

  stale();
  fake.push(FakeSignIn::kLogin, Reply{.status = 429});
  auto r = refresh(context(), s, 600, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_code(r.error()), "auth_rate_limited");
  EXPECT_EQ(detail(r), "HTTP 429 from login_with_xbox");
  const auto logins = fake.count(FakeSignIn::kLogin);
  mono->advance(std::chrono::seconds(10));
  r = refresh(context(), s, 600, false);
  EXPECT_EQ(detail(r), "waiting 21 s after HTTP 429 from login_with_xbox");
  EXPECT_EQ(fake.count(FakeSignIn::kLogin), logins) << "a closed gate sends nothing";

  for (int wait : {60, 120, 120}) {
    mono->advance(std::chrono::seconds(200));
    fake.push(FakeSignIn::kLogin, Reply{.status = 429});
    EXPECT_EQ(detail(refresh(context(), s, 600, false)), "HTTP 429 from login_with_xbox");
    EXPECT_EQ(detail(refresh(context(), s, 600, false)),
              "waiting " + std::to_string(wait + 1) + " s after HTTP 429 from login_with_xbox");
  }
  // One success resets the back-off.
  mono->advance(std::chrono::seconds(200));
  ASSERT_TRUE(refresh(context(), s, 600, false));
  stale();
  fake.push(FakeSignIn::kLogin, Reply{.status = 429});
  (void)refresh(context(), s, 600, false);
  EXPECT_EQ(detail(refresh(context(), s, 600, false)), "waiting 31 s after HTTP 429 from login_with_xbox");
}

TEST_F(ChainFixture, IdentityFailureDoesNotFailTheChain) {
  Secrets s = fresh();
  // Empty identity texts count as absent.
  fake.xuid = "";
  fake.gamertag = "";
  auto r = refresh(context(), s, 600, true);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->xuid);
  EXPECT_FALSE(r->gamertag);
}

}  // namespace
}  // namespace varu::auth::chain
