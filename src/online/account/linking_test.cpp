#include "online/account/linking.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/command_error.h"
#include "online/account/account_test_support.h"
#include "tests/support/fake_signin.h"

namespace varu::online {
namespace {

using testing::AccountBench;
using testing::json_reply;
using varu::testing::FakeSignIn;
using varu::testing::FakeVaruService;
using varu::testing::Reply;

// The maker's service and the session server, the one asking the other
// whether the player joined, and a signed-in online account.
struct Linking : ::testing::Test {
  FakeSignIn mojang;
  AccountBench bench;
  std::shared_ptr<VaruAccount> account;

  void SetUp() override {
    bench.service.edit([this](FakeVaruService& f) {
      f.has_joined = [this](const std::string& name, const std::string& server) {
        return mojang.has_joined(name, server);
      };
    });
    make("");
  }
  void make(const std::string& slashes) {
    bench.session_base = mojang.session_base() + slashes;
    bench.store_sign_in();
    account = bench.make();
  }
  auth::accounts::LaunchSession player(std::string uuid) {
    return auth::accounts::LaunchSession{.username = mojang.profile_name,
                                         .uuid = std::move(uuid),
                                         .access_token = auth::SecretText(mojang.issue_minecraft_token())};
  }
  std::string hyphenated(const std::string& id) {
    return id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) + "-" +
           id.substr(20);
  }
  void give_profile(std::vector<LinkedPlayer> players, std::vector<ClaimedAway> claimed) {
    update_varu_account_state(*account, [&](VaruAccountState& s) {
      s.signed_in = true;
      s.profile = VaruProfile{.account = {.id = "acc-1"}, .players = players, .claimed_away = claimed};
    });
  }
};

TEST_F(Linking, AHandshakeAcrossTheTwoServices) {
  struct Case {
    std::string profile_id;  // as Mojang knows the player
    bool hyphens;            // as the account store keeps it
    std::string slashes;     // after the session server's base
  };
  for (const Case& c :
       {Case{"0123456789abcdef0123456789abcdef", true, ""}, Case{"0123456789abcdef0123456789abcdef", false, "/"},
        Case{"ABCDEF0123456789ABCDEF0123456789", true, "//"}}) {
    mojang.profile_id = c.profile_id;
    make(c.slashes);
    auto linked = varu_account_link_minecraft(*account, player(c.hyphens ? hyphenated(c.profile_id) : c.profile_id));
    ASSERT_TRUE(linked) << linked.error().to_string();
    EXPECT_EQ(linked->uuid, c.profile_id);
    EXPECT_EQ(linked->username, "Steve");
    EXPECT_FALSE(linked->claimed);
    // The join went to the session server alone, with the game's own token.
    const auto joins = mojang.requests(FakeSignIn::kJoin);
    ASSERT_FALSE(joins.empty());
    const auto body = nlohmann::json::parse(joins.back().body);
    EXPECT_EQ(body["selectedProfile"], c.profile_id);
    EXPECT_EQ(std::vector<std::string>({"accessToken", "selectedProfile", "serverId"}),
              (std::vector<std::string>{body.begin().key(), std::next(body.begin()).key(),
                                        std::next(body.begin(), 2).key()}));
    EXPECT_FALSE(joins.back().header("Authorization"));
    EXPECT_EQ(joins.back().header("Content-Type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(bench.service.requests(FakeVaruService::kLink).back().body),
              (nlohmann::json{{"server_id", body["serverId"]}, {"username", "Steve"}}));
    // The refresh after it shows the player.
    const auto state = varu_account_snapshot(*account);
    ASSERT_TRUE(state.profile);
    EXPECT_EQ(state.profile->players.back().uuid, c.profile_id);
  }
  EXPECT_EQ(link_reply_text({"u", "n", "t", true}), R"({"uuid":"u","username":"n","linkedAt":"t","claimed":true})");
}

TEST_F(Linking, TheSessionServersAnswers) {
  struct Case {
    Reply reply;
    std::string code;  // empty: the join counts
  };
  const std::vector<Case> cases{
      {json_reply(403, R"({"error":"UserBannedException"})"), "varu_mojang_banned"},
      {json_reply(429, R"({"error":"InsufficientPrivilegesException","errorMessage":"x"})"),
       "varu_mojang_multiplayer_off"},
      {json_reply(403, R"({"error":"userbannedexception"})"), "varu_mojang_refused"},
      {json_reply(401, ""), "varu_mojang_refused"},
      {json_reply(429, R"(["UserBannedException"])"), "varu_mojang_busy"},
      {Reply{.status = 500,
             .body = "<html>\n<body>" + std::string(400, 'x') + "</body></html>",
             .content_type = "text/html"},
       "varu_mojang_failed"},
      {Reply{.status = 204}, ""},
      {Reply{.status = 200, .body = "anything at all", .content_type = "text/plain"}, ""},
  };
  for (const Case& c : cases) {
    mojang.push(FakeSignIn::kJoin, c.reply);
    const std::size_t links = bench.service.count(FakeVaruService::kLink);
    auto linked = varu_account_link_minecraft(*account, player(mojang.profile_id));
    if (c.code.empty()) {
      // The service then asks the session server itself, which knows of no
      // join: its refusal is the service's error.
      ASSERT_FALSE(linked);
      EXPECT_EQ(core::error_code(linked.error()), "varu_not_verified") << c.reply.status;
      EXPECT_EQ(bench.service.count(FakeVaruService::kLink), links + 1);
      continue;
    }
    ASSERT_FALSE(linked) << c.code;
    EXPECT_EQ(core::error_code(linked.error()), c.code) << c.reply.body;
    EXPECT_EQ(bench.service.count(FakeVaruService::kLink), links) << c.code;
    const std::string detail = core::error_detail(linked.error()).value_or("");
    EXPECT_TRUE(detail.starts_with(
        fmt::format("HTTP {} from {}/session/minecraft/join: ", c.reply.status, mojang.session_base())))
        << detail;
    if (c.code == "varu_mojang_failed") {
      EXPECT_TRUE(detail.ends_with("\u2026")) << detail;
    }
    // A failed join says nothing about the maker's service.
    EXPECT_FALSE(varu_account_snapshot(*account).api_down);
  }
}

TEST_F(Linking, LinkRepliesAsTheServiceMayWriteThem) {
  struct Case {
    std::string body;
    std::optional<LinkReply> want;  // none: "json"
  };
  const std::vector<Case> cases{
      {R"({"uuid":"u1","username":"A","linkedAt":"t1","claimed":true})", LinkReply{"u1", "A", "t1", true}},
      {R"({"username":"A","uuid":"u1"})", LinkReply{"u1", "A", "", false}},
      {R"({"uuid":"u1","username":"A","linked_at":"t2","extra":{"x":[1]}})", LinkReply{"u1", "A", "t2", false}},
      {R"({"uuid":"u1","username":"A","linkedAt":"t1","linked_at":"t2"})", std::nullopt},
      {R"({"uuid":"u1"})", std::nullopt},
      {R"({"uuid":"u1","username":"A"} x)", std::nullopt},
  };
  for (const Case& c : cases) {
    bench.service.push(FakeVaruService::kLink, json_reply(200, c.body));
    auto linked = varu_account_link_minecraft(*account, player(mojang.profile_id));
    if (c.want) {
      ASSERT_TRUE(linked) << c.body << " " << linked.error().to_string();
      EXPECT_EQ(*linked, *c.want) << c.body;
    } else {
      ASSERT_FALSE(linked) << c.body;
      EXPECT_EQ(core::error_code(linked.error()), "json") << c.body;
    }
  }
}

TEST_F(Linking, AFailedRefreshRepairsTheLocalState) {
  const std::string id = mojang.profile_id;
  give_profile({{hyphenated(id), "Old", "t0"}, {"ffffffffffffffffffffffffffffffff", "Other", "t0"}},
               {{id, "Steve", "c0"}, {"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee", "E", "c0"}});
  bench.service.push(FakeVaruService::kMe, {.status = 500});
  const std::size_t before = bench.change_count();
  auto linked = varu_account_link_minecraft(*account, player(id));
  ASSERT_TRUE(linked) << linked.error().to_string();
  auto state = varu_account_snapshot(*account);
  ASSERT_TRUE(state.profile);
  EXPECT_EQ(state.profile->players, (std::vector<LinkedPlayer>{{"ffffffffffffffffffffffffffffffff", "Other", "t0"},
                                                               {id, "Steve", "2026-12-28T12:00:00Z"}}));
  EXPECT_EQ(state.profile->claimed_away, (std::vector<ClaimedAway>{{"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee", "E", "c0"}}));
  EXPECT_EQ(bench.change_count(), before + 1);
  // The same repair again changes nothing: nothing announced or written.
  std::filesystem::remove(bench.state_file());
  bench.service.push(FakeVaruService::kMe, {.status = 500});
  ASSERT_TRUE(varu_account_link_minecraft(*account, player(id)));
  EXPECT_EQ(bench.change_count(), before + 1);
  EXPECT_FALSE(std::filesystem::exists(bench.state_file()));

  // Unlinking with a failed refresh: the player leaves, matched without
  // hyphens or case; the claims stay.
  bench.service.push(FakeVaruService::kMe, {.status = 500});
  auto unlinked = varu_account_unlink(*account, hyphenated(id));
  ASSERT_TRUE(unlinked) << unlinked.error().to_string();
  ASSERT_TRUE(unlinked->profile);
  EXPECT_EQ(unlinked->profile->players.size(), 1u);
  EXPECT_EQ(unlinked->profile->claimed_away.size(), 1u);
}

TEST_F(Linking, WithoutAProfileARepairChangesNothing) {
  bench.service.push(FakeVaruService::kMe, {.status = 500});
  auto linked = varu_account_link_minecraft(*account, player(mojang.profile_id));
  ASSERT_TRUE(linked);
  EXPECT_FALSE(varu_account_snapshot(*account).profile);
  EXPECT_FALSE(std::filesystem::exists(bench.state_file()));
}

TEST_F(Linking, UnlinkSendsTheTextAsTypedAndCountsAMissingPlayerAsDone) {
  const std::string id = "abcdef0123456789abcdef0123456789";
  for (const std::string& typed : {std::string("ABCDEF01-2345-6789-ABCD-EF0123456789"), id, "--" + id}) {
    bench.service.edit([&](FakeVaruService& f) {
      f.profile["players"] = nlohmann::ordered_json::array({{{"uuid", id}, {"username", "A"}, {"linkedAt", "t"}}});
    });
    auto done = varu_account_unlink(*account, typed);
    ASSERT_TRUE(done) << typed << " " << done.error().to_string();
    EXPECT_EQ(bench.service.server().requests().back().path, "/me");
    auto requests = bench.service.server().requests();
    auto del = std::find_if(requests.rbegin(), requests.rend(), [](const auto& r) { return r.method == "DELETE"; });
    ASSERT_NE(del, requests.rend());
    EXPECT_EQ(del->path, "/accounts/v1/minecraft/" + typed);
    ASSERT_TRUE(done->profile);
    EXPECT_TRUE(done->profile->players.empty()) << typed;
  }
  // The service knows no such player now: still done.
  auto again = varu_account_unlink(*account, id);
  ASSERT_TRUE(again) << again.error().to_string();
  // A refusal of another kind is the service's error.
  bench.service.push(FakeVaruService::kPlayers, json_reply(403, R"({"error":"recovery_only"})"));
  auto refused = varu_account_unlink(*account, id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::error_code(refused.error()), "varu_recovery_only");

  const std::size_t sent = bench.service.server().requests().size();
  for (const std::string& bad :
       {std::string(31, 'a'), std::string(31, 'a') + "g", "abcdef01 2345678" + std::string(16, '9'),
        "-" + std::string(8, 'a') + "-" + std::string(8, 'b') + "-" + std::string(8, 'c') + "-" + std::string(8, 'd') +
            "-"}) {
    auto r = varu_account_unlink(*account, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(core::error_code(r.error()), "invalid_input");
    EXPECT_EQ(core::command_error_from_core(r.error()).message, "\"" + bad + "\" isn't a Minecraft UUID.");
  }
  EXPECT_EQ(bench.service.server().requests().size(), sent);
}

TEST(SameMinecraftUuid, IgnoresHyphensAndCase) {
  EXPECT_TRUE(same_minecraft_uuid("ABCDEF01-2345", "abcdef012345"));
  EXPECT_TRUE(same_minecraft_uuid("--ab", "AB"));
  EXPECT_FALSE(same_minecraft_uuid("abc", "abd"));
  EXPECT_FALSE(same_minecraft_uuid("abc", "abcd"));
  EXPECT_FALSE(same_minecraft_uuid("a_c", "a-c"));
}

}  // namespace
}  // namespace varu::online
