#include "online/account/availability.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/command_error.h"
#include "online/account/account_test_support.h"
#include "online/account/stored_sign_in.h"
#include "tests/support/log_capture.h"

namespace varu::online {
namespace {

namespace fs = std::filesystem;
using testing::AccountBench;
using varu::testing::FakeVaruService;
using varu::testing::Reply;

TEST(VaruApiPing, TheAnswerTellsAvailability) {
  struct Case {
    Reply reply;
    bool answered;
    bool down;
  };
  const std::vector<Case> cases{
      {{.status = 200}, true, false},
      {{.status = 404}, true, false},
      {{.status = 503}, true, false},
      {{.status = 500}, true, false},
      {{.status = 502}, false, true},
      {{.status = 502, .body = R"({"error":"limit"})"}, false, false},
      {{.status = 525, .body = "<html/>"}, false, true},
      {{.status = 200, .drop_after = 0, .announced_length = 10}, false, true},
  };
  AccountBench bench;
  auto account = bench.make();
  for (const auto& c : cases) {
    update_varu_account_state(*account, [&](VaruAccountState& s) { s.api_down = !c.down; });
    bench.service.push(FakeVaruService::kPing, c.reply);
    EXPECT_EQ(varu_api_ping(*account), c.answered) << c.reply.status << " " << c.reply.body;
    EXPECT_EQ(varu_account_snapshot(*account).api_down, c.down) << c.reply.status << " " << c.reply.body;
  }
  // "/ping" is a bare GET.
  const auto pings = bench.service.requests(FakeVaruService::kPing);
  ASSERT_FALSE(pings.empty());
  EXPECT_EQ(pings[0].method, "GET");
  EXPECT_NE(pings[0].header("Accept"), "application/json");
  EXPECT_EQ(pings[0].header("Authorization"), std::nullopt);
}

TEST(VaruApiPing, ALateAnswerIsNoAnswer) {
  AccountBench bench;
  auto options = bench.options();
  options.ping_limit = std::chrono::milliseconds(200);
  auto account = bench.make_at(bench.service.base(), core::ApiEnv::Production, options);
  bench.service.push(FakeVaruService::kPing, {.delay = std::chrono::seconds(60)});
  EXPECT_FALSE(varu_api_ping(*account));
  EXPECT_TRUE(varu_account_snapshot(*account).api_down);
}

TEST(VaruApiPing, NoServiceNoRequestNoTask) {
  AccountBench bench;
  auto account = bench.make_at(std::nullopt);
  EXPECT_FALSE(varu_api_ping(*account));
  varu_account_refresh_in_background(account);
  EXPECT_EQ(account.use_count(), 1) << "no re-check task holds the account";
  EXPECT_EQ(bench.service.server().requests().size(), 0u);
  EXPECT_FALSE(varu_account_snapshot(*account).api_down);
}

TEST(VaruApiPingLater, ChecksWhileDownSleepsWhileUpAndEndsOnStop) {
  AccountBench bench;
  auto options = bench.options();
  auto account = bench.make_at(bench.service.base(), core::ApiEnv::Production, options);
  update_varu_account_state(*account, [](VaruAccountState& s) { s.api_down = true; });
  bench.service.push(FakeVaruService::kPing, {.status = 502});
  bench.service.push(FakeVaruService::kPing, {.status = 504});
  std::thread loop([account] { varu_api_ping_later(account); });
  // Two failed checks, then one that is answered clears the flag.
  ASSERT_TRUE(bench.service.await_count(FakeVaruService::kPing, 3));
  ASSERT_TRUE(bench.await_change([](const auto& c) { return c["apiDown"] == false; }));
  // A failed request elsewhere wakes it for one more check.
  bench.service.push(FakeVaruService::kMe, {.status = 502});
  bench.store_sign_in();
  auto me = varu_api_send_authorized(*account, "GET", "/me", std::nullopt);
  ASSERT_TRUE(me);
  ASSERT_TRUE(bench.service.await_count(FakeVaruService::kPing, 4));
  core::async::CancelToken(account->options.stop).cancel();
  loop.join();
  EXPECT_FALSE(varu_account_snapshot(*account).api_down);
}

TEST(VaruApiPingLater, TheStopEndsThePause) {
  AccountBench bench;
  auto options = bench.options();
  options.recheck_pause = std::chrono::hours(1);
  auto account = bench.make_at(bench.service.base(), core::ApiEnv::Production, options);
  update_varu_account_state(*account, [](VaruAccountState& s) { s.api_down = true; });
  std::thread loop([account] { varu_api_ping_later(account); });
  core::async::CancelToken(account->options.stop).cancel();
  loop.join();
  EXPECT_EQ(bench.service.count(FakeVaruService::kPing), 0u);
}

TEST(VaruAccountRefresh, StartUpSignedOutOnlyPingsSignedInReadsTheProfile) {
  {
    AccountBench bench;
    auto account = bench.make();
    varu_account_refresh_in_background(account);
    EXPECT_EQ(bench.service.count(FakeVaruService::kPing), 1u);
    EXPECT_EQ(bench.service.server().requests().size(), 1u);
    core::async::CancelToken(account->options.stop).cancel();
  }
  {
    AccountBench bench;
    bench.store_sign_in();
    bench.dir.write("varu-account.json", R"({"signedIn":true})");
    auto account = bench.make();
    varu_account_refresh_in_background(account);
    const auto all = bench.service.server().requests();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].path, "/ping");
    EXPECT_EQ(all[1].path, "/oauth/refresh");
    EXPECT_EQ(all[2].path, "/me");
    EXPECT_EQ(varu_account_snapshot(*account).profile->account.id, "acc-1");
    core::async::CancelToken(account->options.stop).cancel();
  }
  {
    AccountBench bench;
    bench.dir.write("varu-account.json", R"({"signedIn":true})");
    varu::testing::LogCapture log(bench.dir, "info");
    auto account = bench.make();
    varu_account_refresh_in_background(account);
    EXPECT_EQ(log.count("Varu account refresh failed [varu_signed_out]: no stored sign-in"), 1u) << log.text();
    core::async::CancelToken(account->options.stop).cancel();
  }
}

TEST(VaruAccountRefresh, TheRecoveryMarkComesFromEitherPlace) {
  struct Case {
    nlohmann::ordered_json top;
    nlohmann::ordered_json inner;
    bool recovery;
  };
  const std::vector<Case> cases{
      {true, nullptr, true},  {nullptr, true, true},     {"yes", nullptr, false},
      {false, "true", false}, {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    AccountBench bench;
    bench.store_sign_in();
    bench.service.edit([&](FakeVaruService& service) {
      if (!c.top.is_null()) service.profile["recovery"] = c.top;
      if (!c.inner.is_null()) service.profile["account"]["recovery"] = c.inner;
    });
    auto account = bench.make();
    auto view = varu_account_refresh_profile(*account);
    ASSERT_TRUE(view) << view.error().to_string();
    EXPECT_EQ(view->recovery, c.recovery) << bench.service.profile.dump();
    EXPECT_TRUE(view->signed_in);
    EXPECT_EQ(bench.stored()->varu_recovery, c.recovery);
  }
}

TEST(VaruAccountRefresh, ABadAnswerKeepsTheOldProfile) {
  AccountBench bench;
  bench.store_sign_in();
  auto account = bench.make();
  ASSERT_TRUE(varu_account_refresh_profile(*account));
  const auto before = varu_account_snapshot(*account);

  bench.service.push(FakeVaruService::kMe, {.status = 200, .body = R"({"account":{"id":"x"},"players":null})"});
  auto not_profile = varu_account_refresh_profile(*account);
  ASSERT_FALSE(not_profile);
  const auto* json = not_profile.error().get<core::JsonError>();
  ASSERT_TRUE(json) << not_profile.error().to_string();
  EXPECT_EQ(json->context, "/me");

  bench.service.push(FakeVaruService::kMe, {.status = 200, .body = "<html>"});
  auto not_json = varu_account_refresh_profile(*account);
  ASSERT_FALSE(not_json);
  ASSERT_TRUE(not_json.error().get<core::JsonError>());
  EXPECT_EQ(not_json.error().get<core::JsonError>()->context, bench.service.base() + "/me");

  bench.service.push(FakeVaruService::kMe, {.status = 429, .body = R"({"error":"limit"})"});
  auto refused = varu_account_refresh_profile(*account);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().get<core::AreaError>()->said.code, "varu_limit");
  EXPECT_EQ(varu_account_snapshot(*account), before);
}

TEST(VaruAccountRefresh, AnUnchangedProfileWritesNothingAndAChangedMarkRewritesTheSignInOnce) {
  AccountBench bench;
  bench.store_sign_in();
  auto account = bench.make();
  ASSERT_TRUE(varu_account_refresh_profile(*account));
  const std::size_t changes = bench.change_count();
  fs::remove(bench.state_file());
  ASSERT_TRUE(varu_account_refresh_profile(*account));
  EXPECT_EQ(bench.change_count(), changes);
  EXPECT_FALSE(fs::exists(bench.state_file()));

  // The mark turns on: the stored sign-in is written once with it.
  bench.service.edit([](FakeVaruService& service) { service.profile["recovery"] = true; });
  ASSERT_TRUE(varu_account_refresh_profile(*account));
  EXPECT_TRUE(bench.stored()->varu_recovery);
  fs::remove(bench.dir / "secrets.json");
  ASSERT_TRUE(varu_account_refresh_profile(*account));
  EXPECT_FALSE(fs::exists(bench.dir / "secrets.json")) << "the same mark doesn't write again";
}

TEST(VaruAccountChanges, TheMainPlayerAsTypedAndClaimNotices) {
  AccountBench bench;
  bench.store_sign_in();
  auto account = bench.make();
  for (const std::string& uuid :
       {std::string("0123456789abcdef0123456789ABCDEF"), std::string("01234567-89ab-cdef-0123-456789abcdef")}) {
    auto view = varu_account_set_main_player(*account, uuid);
    ASSERT_TRUE(view) << view.error().to_string();
    EXPECT_EQ(view->profile->account.main_player_uuid, uuid);
    const auto patch = bench.service.requests(FakeVaruService::kMe).back();
    EXPECT_EQ(patch.method, "PATCH");
    EXPECT_EQ(patch.body, R"({"main_player_uuid":")" + uuid + "\"}");
    EXPECT_EQ(patch.header("Content-Type"), "application/json");
  }
  const std::size_t sent = bench.service.count(FakeVaruService::kMe);
  for (const std::string& bad : {std::string("01234567-89ab-cdef-0123-456789abcdef-"), std::string(31, 'a'),
                                 std::string(33, 'a'), std::string("0123456789abcdef0123456789abcdeg")}) {
    auto refused = varu_account_set_main_player(*account, bad);
    ASSERT_FALSE(refused) << bad;
    ASSERT_TRUE(refused.error().is<core::InvalidInputError>());
    EXPECT_EQ(core::error_user_message(refused.error()), "\"" + bad + "\" isn't a Minecraft UUID.");
  }
  EXPECT_EQ(bench.service.count(FakeVaruService::kMe), sent);

  auto on = varu_account_set_notify_claims(*account, true);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->profile->account.notify_claims);
  EXPECT_EQ(bench.service.requests(FakeVaruService::kMe).back().body, R"({"notify_claims":true})");
}

}  // namespace
}  // namespace varu::online
