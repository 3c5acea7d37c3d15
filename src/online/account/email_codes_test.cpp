/*
 * Checks the address and code rules directly, then runs the four account calls against a fake
 * service. Most cases queue a reply for one endpoint, make the call and compare the exact answer
 * text or error code; with nothing queued, the fake answers by itself. The recorded requests show
 * what was sent, and an unchanged request count shows that a refusal was made locally. The fixture
 * starts signed in, so tests that need another state change it or make a new account.
 */
#include "online/account/email_codes.h"

#include <gtest/gtest.h>

#include "core/command_error.h"
#include "online/account/account_test_support.h"

namespace varu::online {
namespace {

using testing::expect_kept_or_refused;
using testing::json_reply;
using varu::testing::FakeVaruService;
using varu::testing::Reply;

TEST(EmailCodeRules, Addresses) {
  struct Case {
    std::string given;
    std::optional<std::string> kept;
  };
  // "@example.com" is 12 bytes, so 242 letters bring the address to exactly 254, the longest kept.
  // The case with one more "a" has 255 and is refused.
  const std::string local = std::string(254 - 12, 'a');
  std::string wide;
  // Each of these characters takes two bytes in UTF-8. With "@x" the address is 202 characters but
  // 402 bytes, which shows that the limit counts bytes.
  for (int i = 0; i < 200; ++i) wide += "\u00e9";
  const std::vector<Case> cases{
      {"  steve@example.com \n", "steve@example.com"},
      {local + "@example.com", local + "@example.com"},
      {local + "a@example.com", std::nullopt},
      {wide + "@x", std::nullopt},
      {"@example.com", std::nullopt},
      {"steve@", std::nullopt},
      {"steve.example.com", std::nullopt},
      {"st@eve@", "st@eve@"},
      {"st eve@example.com", std::nullopt},
      {"st\teve@example.com", std::nullopt},
      {"st\u00a0eve@example.com", std::nullopt},
      {"st\u0085eve@example.com", std::nullopt},
      {"st\u0001eve@example.com", std::nullopt},
      {"st\u00e9ve@ex\u00e4mple.com", "st\u00e9ve@ex\u00e4mple.com"},
      {"", std::nullopt},
  };
  for (const Case& c : cases)
    expect_kept_or_refused(check_email_address(c.given), c.given, c.kept, "varu_email_invalid",
                           "Enter the email address of your Varu account.");
}

TEST(EmailCodeRules, CodesAsTyped) {
  struct Case {
    std::string typed;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases{
      {"  12-34 56 ", "123456"},
      {"AbC9xY", "AbC9xY"},
      {"\u3000ab\u00a0cd\n", "abcd"},
      {std::string(16, '7'), std::string(16, '7')},
      {std::string(17, '7'), std::nullopt},
      {"12_34", std::nullopt},
      {"12\u00e934", std::nullopt},
      {" - -  ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_varu_code(c.typed), c.code) << c.typed;
}

struct EmailCodes : testing::SignedInAccount {};

TEST_F(EmailCodes, DeletionCodeAnswersSentOrWait) {
  struct Case {
    std::optional<Reply> reply;  // none: the fake's own answer
    std::string answer;          // empty: an error, `code`
    std::string code = {};
  };
  // The reply may use either key spelling or be an array read by position, but both spellings at
  // once is an error. The 429 without a body falls back to 60 seconds, and the one with a body
  // keeps its own 30 whatever its error name says.
  const std::vector<Case> cases{
      {std::nullopt, R"({"result":"sent","sentTo":"s***@example.com"})"},
      {json_reply(200, R"({"sent_to":"x@y"})"), R"({"result":"sent","sentTo":"x@y"})"},
      {json_reply(200, R"(["x@y"])"), R"({"result":"sent","sentTo":"x@y"})"},
      {json_reply(200, R"({"sentTo":"a","sent_to":"b"})"), "", "json"},
      {json_reply(200, R"({})"), "", "json"},
      {json_reply(429, R"({"error":"code_not_sent","retry_after":30})"), R"({"result":"wait","retryAfter":30})"},
      {Reply{.status = 429}, R"({"result":"wait","retryAfter":60})"},
      {json_reply(503, R"({"error":"mail_unavailable"})"), "", "varu_mail_unavailable"},
  };
  for (const Case& c : cases) {
    // A queued reply takes the place of the fake's own answer for this call.
    if (c.reply) bench.service.push(FakeVaruService::kDeleteCode, *c.reply);
    auto r = varu_account_delete_code(*account);
    if (c.answer.empty()) {
      ASSERT_FALSE(r) << c.code;
      EXPECT_EQ(core::error_code(r.error()), c.code);
    } else {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, c.answer);
    }
  }
  // The request has no fields but still sends an empty JSON object as its body.
  EXPECT_EQ(bench.service.requests(FakeVaruService::kDeleteCode).back().body, "{}");
}

TEST_F(EmailCodes, RecoveryOnlySignInsAskNoDeletionCode) {
  // Sets the flag on the live account without a recovery sign-in, so the later count of zero
  // requests covers the two deletion calls alone.
  update_varu_account_state(*account, [](VaruAccountState& s) { s.recovery = true; });
  auto r = varu_account_delete_code(*account);
  ASSERT_FALSE(r);
  EXPECT_EQ(core::error_code(r.error()), "varu_recovery_only");
  auto d = varu_account_delete(*account, "123456");
  ASSERT_FALSE(d);
  EXPECT_EQ(core::error_code(d.error()), "varu_recovery_only");
  // Both refusals come from the account's own state, before anything is sent.
  EXPECT_EQ(bench.service.server().requests().size(), 0u);
}

TEST_F(EmailCodes, RecoveryCodeByAddress) {
  auto sent = varu_account_recovery_start(*account, "  steve@example.com ");
  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(*sent, R"({"result":"sent"})");
  const auto req = bench.service.requests(FakeVaruService::kRecoveryStart).back();
  EXPECT_EQ(req.body, R"({"email":"steve@example.com"})");
  // Recovery is for someone who cannot sign in, so the request must carry no authorization even
  // though this fixture's account is signed in.
  EXPECT_FALSE(req.header("Authorization"));
  bench.service.push(FakeVaruService::kRecoveryStart, json_reply(429, R"({"retry_after":5})"));
  // value_or turns a failed call into an empty text, so a failure shows up as a mismatch instead
  // of reading a missing value.
  EXPECT_EQ(varu_account_recovery_start(*account, "steve@example.com").value_or(""),
            R"({"result":"wait","retryAfter":5})");
  bench.service.push(FakeVaruService::kRecoveryStart, json_reply(500, R"({"error":"code_not_sent"})"));
  auto refused = varu_account_recovery_start(*account, "steve@example.com");
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::error_code(refused.error()), "varu_code_not_sent");

  // A refused address answers first, even with the service off.
  auto off = bench.make_at(std::nullopt);
  // Has no "@", so the address error must win over the unavailable service; the good address below
  // then reaches the service check.
  auto bad = varu_account_recovery_start(*off, "steve");
  ASSERT_FALSE(bad);
  EXPECT_EQ(core::error_code(bad.error()), "varu_email_invalid");
  auto good = varu_account_recovery_start(*off, "steve@example.com");
  ASSERT_FALSE(good);
  EXPECT_EQ(core::error_code(good.error()), "varu_unavailable");
}

TEST_F(EmailCodes, DeleteWithTheCode) {
  struct Case {
    Reply reply;
    std::string answer;  // empty: the error `code`
    std::string code = {};
    core::Params params = {};
  };
  // The wrong code is recognized by its exact error name whatever the status, so the 500 counts
  // and "Invalid_Code" does not. The 429 keeps its own error and carries both numbers as params,
  // including a zero for the tries.
  const std::vector<Case> cases{
      {json_reply(400, R"({"error":"invalid_code","tries_left":2})"), R"({"result":"wrong_code","triesLeft":2})"},
      {json_reply(500, R"({"error":"invalid_code"})"), R"({"result":"wrong_code"})"},
      {json_reply(400, R"({"error":"Invalid_Code"})"), "", "varu_api_error"},
      {json_reply(429, R"({"error":"too_many_tries","tries_left":0,"retry_after":90})"),
       "",
       "varu_too_many_tries",
       {{"tries_left", std::int64_t{0}}, {"retry_after", std::int64_t{90}}}},
      {json_reply(410, R"({"error":"code_expired"})"), "", "varu_code_expired"},
  };
  for (const Case& c : cases) {
    bench.service.push(FakeVaruService::kDelete, c.reply);
    auto r = varu_account_delete(*account, "12-34-56");
    if (c.answer.empty()) {
      ASSERT_FALSE(r) << c.code;
      EXPECT_EQ(core::error_code(r.error()), c.code);
      EXPECT_EQ(core::command_error_from_core(r.error()).params, c.params) << c.code;
    } else {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, c.answer);
    }
    // The dashes typed in "12-34-56" must be gone from what is sent.
    EXPECT_EQ(bench.service.requests(FakeVaruService::kDelete).back().body, R"({"code":"123456"})");
  }
  // None of the refusals above may drop the stored sign-in; only an accepted deletion does, as the
  // end of this test shows.
  EXPECT_TRUE(bench.stored());

  // Counted before the empty code is tried, so the equal count afterwards proves that no request
  // went out.
  const std::size_t sent = bench.service.server().requests().size();
  auto missing = varu_account_delete(*account, " - ");
  ASSERT_FALSE(missing);
  EXPECT_EQ(core::error_code(missing.error()), "varu_code_missing");
  EXPECT_EQ(core::command_error_from_core(missing.error()).message, "Enter the code we sent you.");
  EXPECT_EQ(bench.service.server().requests().size(), sent);

  auto deleted = varu_account_delete(*account, "123456");
  ASSERT_TRUE(deleted) << deleted.error().to_string();
  EXPECT_EQ(
      *deleted,
      R"({"result":"deleted","state":{"available":true,"apiDown":false,"signedIn":false,"recovery":false,"profile":null}})");
  // Checks both sides: the service has deleted the account, and the launcher no longer keeps its
  // sign-in.
  EXPECT_TRUE(bench.service.deleted());
  EXPECT_FALSE(bench.stored());
}

TEST_F(EmailCodes, RecoveryVerifySignsInRecoveryOnly) {
  auto fresh = bench.make();
  // The address is checked before the code.
  auto bad = varu_account_recovery_verify(*fresh, "@example.com", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(core::error_code(bad.error()), "varu_email_invalid");
  // Underscores are not dropped like dashes; they make the code invalid, which is reported as a
  // missing one.
  auto missing = varu_account_recovery_verify(*fresh, "steve@example.com", "__");
  ASSERT_FALSE(missing);
  EXPECT_EQ(core::command_error_from_core(missing.error()).message, "Enter the code from the email.");
  // Covers both calls above: a bad address and a bad code are each refused before a request.
  EXPECT_EQ(bench.service.server().requests().size(), 0u);

  auto wrong = varu_account_recovery_verify(*fresh, "steve@example.com", "654321");
  ASSERT_TRUE(wrong) << wrong.error().to_string();
  // This comes back as a successful result, since a wrong code is an answer and not an error.
  EXPECT_EQ(*wrong, R"({"result":"wrong_code","triesLeft":2})");
  auto in = varu_account_recovery_verify(*fresh, " steve@example.com", "123 456");
  ASSERT_TRUE(in) << in.error().to_string();
  const auto answer = nlohmann::json::parse(*in);
  EXPECT_EQ(answer["result"], "signed_in");
  EXPECT_EQ(answer["state"]["signedIn"], true);
  EXPECT_EQ(answer["state"]["recovery"], true);
  const auto req = bench.service.requests(FakeVaruService::kRecoveryVerify).back();
  // Compared as text, so the key order matters too. The address has lost its leading space, and
  // "123 456" has become "123456".
  EXPECT_EQ(req.body, R"({"client_id":"varu-launcher","code":"123456","email":"steve@example.com"})");
  EXPECT_FALSE(req.header("Authorization"));
  EXPECT_TRUE(bench.stored()->varu_recovery);

  // A success status is not enough: a token reply with only the access token fails to read and
  // must not pass as a sign-in.
  bench.service.push(FakeVaruService::kRecoveryVerify, json_reply(200, R"({"access_token":"a"})"));
  auto broken = varu_account_recovery_verify(*fresh, "steve@example.com", "123456");
  ASSERT_FALSE(broken);
  EXPECT_EQ(core::error_code(broken.error()), "json");
}

}  // namespace
}  // namespace varu::online
