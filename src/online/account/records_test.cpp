/*
 * Pins the JSON forms of the account records by feeding literal texts through the readers and
 * comparing what the writers give back. Profile cases go through profile_from, which parses and
 * reads in one step, and compact, which writes the result again. The state cases build a
 * VaruAccountState by hand and check the file text, the view text and the file parser against each
 * other. Tables of cases hold the accepted and refused inputs, and the failing input is printed
 * with each mismatch.
 */
#include "online/account/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varu::online {
namespace {

namespace json = core::json;

// Joins the two ways a text can fail, as JSON or as a profile, into one error string, so a case
// needn't say which stage refused it. The profile owns its texts and can outlive the parsed
// document.
core::TextResult<VaruProfile> profile_from(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::unexpected(doc.error().text());
  auto p = read_varu_profile(doc->root());
  if (!p) return std::unexpected(p.error().text());
  return *p;
}

// dump() without an indent writes no spaces or line breaks, so the expected texts must have none
// either.
std::string compact(const VaruProfile& p) { return profile_json(p).dump(); }

// Each input is compared by its written form, so a key read into the wrong field or written out of
// order shows up as a text difference.
TEST(VaruProfileRecord, ReadsBothSpellingsAndWritesCamelCaseWithAbsentFieldsLeftOut) {
  struct Case {
    std::string_view name;
    std::string in;
    std::string written;
  };
  // In the third case "CreatedAt" is an unknown key because case counts, so createdAt stays empty.
  // In the array case ["a","e@x"] fills id and email, ["u","n"] fills a player's uuid and
  // username, and everything after the given elements keeps its default.
  const std::vector<Case> cases{
      {"snake case",
       R"({"account":{"id":"a1","created_at":"2024","api_banned":true,"notify_claims":true,"main_player_uuid":"U",
           "discord":{"id":"d","username":"n","global_name":"G","avatar_url":"http://x"}},
           "players":[{"uuid":"p","username":"Steve","linked_at":"t"}],
           "claimed_away":[{"uuid":"q","username":"Alex","claimed_at":"t2"}]})",
       R"({"account":{"id":"a1","createdAt":"2024","apiBanned":true,"notifyClaims":true,"mainPlayerUuid":"U",)"
       R"("discord":{"id":"d","username":"n","globalName":"G","avatarUrl":"http://x"}},)"
       R"("players":[{"uuid":"p","username":"Steve","linkedAt":"t"}],)"
       R"("claimedAway":[{"uuid":"q","username":"Alex","claimedAt":"t2"}]})"},
      {"nulls are absent, missing texts empty, lists empty", R"({"account":{"id":"a","email":null,"discord":null}})",
       R"({"account":{"id":"a","createdAt":"","apiBanned":false,"notifyClaims":false},"players":[],"claimedAway":[]})"},
      {"keys with case; unknown keys skipped",
       R"({"account":{"id":"a","CreatedAt":"x","recovery":true,"extra":[1,{"a":null}]},"more":1})",
       R"({"account":{"id":"a","createdAt":"","apiBanned":false,"notifyClaims":false},"players":[],"claimedAway":[]})"},
      {"array form in declared order", R"([["a","e@x"],[["u","n"]]])",
       R"({"account":{"id":"a","email":"e@x","createdAt":"","apiBanned":false,"notifyClaims":false},)"
       R"("players":[{"uuid":"u","username":"n","linkedAt":""}],"claimedAway":[]})"},
  };
  for (const auto& c : cases) {
    auto p = profile_from(c.in);
    // Stops the test on a refusal, since *p below needs a value.
    ASSERT_TRUE(p) << c.name << ": " << p.error();
    EXPECT_EQ(compact(*p), c.written) << c.name;
    // Writing then reading gives the same record.
    auto again = profile_from(compact(*p));
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(*again, *p) << c.name;
  }
}

TEST(VaruProfileRecord, RefusesWholeWithTheReadersWords) {
  struct Case {
    std::string in;
    std::string error_start;
  };
  // The two createdAt cases swap the spellings: whichever comes first, the error names the
  // camelCase key. A null list is refused, unlike a null optional field, and a missing field is
  // reported from inside a nested record too.
  const std::vector<Case> cases{
      {R"({"players":[]})", "missing field `account`"},
      {R"({"account":{"id":"a"},"players":null})", "invalid type: null, expected a sequence"},
      {R"({"account":{"id":"a"},"players":[{"uuid":"u"}]})", "missing field `username`"},
      {R"({"account":{"id":"a","apiBanned":"true"}})", "invalid type: string \"true\", expected a boolean"},
      {R"({"account":{"id":"a","createdAt":"x","created_at":"y"}})", "duplicate field `createdAt`"},
      {R"({"account":{"id":"a","created_at":"x","createdAt":"y"}})", "duplicate field `createdAt`"},
      {R"({"account":{"id":"a"},"claimedAway":[],"claimed_away":[]})", "duplicate field `claimedAway`"},
      {R"({"account":{"id":"a","linked":1,"api_banned":true,"api_banned":true}})", "duplicate field `apiBanned`"},
      {R"({"account":{"id":"a","id":"b"}})", "duplicate field `id`"},
      {R"({"account":{"id":"a","discord":{"id":"d"}}})", "missing field `username`"},
      {"null", "invalid type: null, expected struct VaruProfile"},
  };
  for (const auto& c : cases) {
    auto p = profile_from(c.in);
    ASSERT_FALSE(p) << c.in;
    // rfind with position 0 matches only at the start, so this is a prefix test, and words that
    // follow the expected ones are not compared.
    EXPECT_EQ(p.error().rfind(c.error_start, 0), 0u) << c.in << " gave " << p.error();
  }
}

TEST(VaruProfileRecord, EqualityIsByteForByteAndInOrder) {
  VaruProfile a;
  a.account.id = "a";
  // Same two players in both profiles, so only their order can make the comparison below fail.
  a.players = {{"u1", "A", ""}, {"u2", "B", ""}};
  VaruProfile reordered = a;
  std::swap(reordered.players[0], reordered.players[1]);
  EXPECT_NE(a, reordered);
  // Copied before the uuid is set, so the two profiles differ in nothing but the case of that one
  // text.
  VaruProfile cased = a;
  a.account.main_player_uuid = "abc";
  cased.account.main_player_uuid = "ABC";
  EXPECT_NE(a, cased);
  // An absent uuid and an empty one are different values: the writer leaves out the first and
  // writes the second as "".
  VaruProfile none = a;
  none.account.main_player_uuid.reset();
  VaruProfile empty = a;
  empty.account.main_player_uuid = "";
  EXPECT_NE(none, empty);
}

TEST(VaruAccountStateForms, FileIndentedViewCompactProfileNullWhenNone) {
  // With no profile the view still writes the key, as null, whereas absent optional fields inside
  // a profile are left out.
  VaruAccountState s{.available = true, .api_down = false, .signed_in = true, .recovery = false, .profile = {}};
  std::string view;
  ASSERT_TRUE(write_varu_account_view(s, view));
  EXPECT_EQ(view, R"({"available":true,"apiDown":false,"signedIn":true,"recovery":false,"profile":null})");
  VaruProfile p;
  // Only the id is set, so the text below shows no email, mainPlayerUuid or discord, while the
  // empty createdAt and both empty lists are written.
  p.account.id = "a";
  s.profile = p;
  auto file = account_state_file_text(s);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file,
            "{\n  \"available\": true,\n  \"apiDown\": false,\n  \"signedIn\": true,\n  \"recovery\": false,\n"
            "  \"profile\": {\n    \"account\": {\n      \"id\": \"a\",\n      \"createdAt\": \"\",\n"
            "      \"apiBanned\": false,\n      \"notifyClaims\": false\n    },\n    \"players\": [],\n"
            "    \"claimedAway\": []\n  }\n}");
  auto back = parse_account_state_file(*file);
  ASSERT_TRUE(back) << back.error();
  // Includes `available`, which is true in `s` and so has to come back from the file text.
  EXPECT_EQ(*back, s);
  // The view appends.
  std::string more = "x";
  ASSERT_TRUE(write_varu_account_view(s, more));
  EXPECT_EQ(more.substr(0, 2), "x{");
}

TEST(VaruAccountStateForms, FileReadingAcceptsPartsAndRefusesTheRest) {
  struct Case {
    std::string in;
    std::optional<VaruAccountState> want;
  };
  // Fields not named in a wanted state are false or absent. [false,true,true] fills available,
  // api_down and signed_in in that order and leaves recovery false. The refused inputs are a
  // repeated key, an unclosed object, a bare boolean, a number for a flag and text after the
  // value.
  const std::vector<Case> cases{
      {R"( {"apiDown":true,"zzz":{"a":[1]}} )", VaruAccountState{.api_down = true}},
      {R"({"profile":null,"signedIn":true})", VaruAccountState{.signed_in = true}},
      {R"([false,true,true])", VaruAccountState{.api_down = true, .signed_in = true}},
      {R"({"signedIn":true,"signedIn":false})", std::nullopt},
      {"{", std::nullopt},
      {"true", std::nullopt},
      {R"({"recovery":1})", std::nullopt},
      {R"({} x)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = parse_account_state_file(c.in);
    if (c.want) {
      ASSERT_TRUE(s) << c.in << ": " << s.error();
      EXPECT_EQ(*s, *c.want) << c.in;
    } else {
      EXPECT_FALSE(s) << c.in;
    }
  }
  auto damaged = parse_account_state_file("{\n  \"apiDown\": tru");
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().find("line 2 column"), std::string::npos) << damaged.error();
}

}  // namespace
}  // namespace varu::online
