#include "game/instance/join_codes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json/sample_file_test_support.h"

namespace varu::game {
namespace {

TEST(JoinCodes, ReadsLenientlyAboutExtrasAndStrictlyAboutTypes) {
  const JoinCodeEntry full{"r1", 5, "i1", 6};
  struct Case {
    std::string text;
    JoinCodes want;
  };
  const std::vector<Case> cases{
      {R"({"servers":{"mc.example.org":{"ref":"r1","refAt":5,"id":"i1","idAt":6}}})", {{"mc.example.org", full}}},
      {R"({"other":1,"servers":{"a":{"ref":"r","extra":[1]}}})", {{"a", {"r", {}, {}, {}}}}},
      {R"({"servers":{"a":{"ref":null,"id":"i","idAt":7}}})", {{"a", {{}, {}, "i", 7}}}},
      {R"({})", {}},
      // Anything wrong anywhere makes the whole file empty.
      {R"({"servers":{"a":{"ref":"r","ref":"s"}}})", {}},
      {R"({"servers":{"a":{"ref":1}},"b":{}})", {}},
      {R"({"servers":{"a":{"refAt":-1}}})", {}},
      {R"({"servers":{"a":{"refAt":1.5}}})", {}},
      {R"({"servers":[]})", {}},
      {R"([])", {}},
      {R"({"servers":{}} x)", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_join_codes(c.text), c.want) << c.text;
}

TEST(JoinCodes, FreshAttributionKeepsCodesWithinTheirLifetimes) {
  constexpr std::uint64_t now = 100'000'000'000;
  constexpr std::uint64_t day = 86'400'000;
  struct Case {
    JoinCodeEntry entry;
    std::optional<std::string> ref, id;
  };
  const std::vector<Case> cases{
      {{"r", now - 30 * day + 1, "i", now - 365 * day + 1}, "r", "i"},
      {{"r", now - 30 * day, "i", now - 365 * day}, std::nullopt, std::nullopt},  // exactly the lifetime: gone
      {{"r", now - 31 * day, "i", now - 2 * day}, std::nullopt, "i"},
      {{"r", now + day, "i", now + day}, "r", "i"},              // set in the future: just set
      {{"r", std::nullopt, "i", std::nullopt}, std::nullopt, std::nullopt},  // no time: expired
      {{std::nullopt, now, std::nullopt, now}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    JoinCodes codes{{"mc.example.org", c.entry}};
    auto got = fresh_attribution(codes, "mc.example.org", now);
    EXPECT_EQ(got.ref, c.ref);
    EXPECT_EQ(got.id, c.id);
    // The key is matched exactly.
    EXPECT_FALSE(fresh_attribution(codes, "MC.example.org", now).ref);
  }
}

}  // namespace
}  // namespace varu::game

namespace varu::game {
namespace {

TEST(JoinCodes, UpdateSetsExpiresAndBounds) {
  constexpr std::uint64_t now = 100'000'000'000;
  constexpr std::uint64_t ref_life = 2'592'000'000, id_life = 31'536'000'000;
  JoinCodes codes;
  codes["edge.ref"] = {.ref = "a", .ref_at = now - ref_life};
  codes["just.ref"] = {.ref = "b", .ref_at = now - ref_life + 1};
  codes["edge.id"] = {.id = "c", .id_at = now - id_life};
  codes["no.time"] = {.ref = "d", .id = "e", .id_at = now - 5};
  codes["future"] = {.ref = "f", .ref_at = now + 1000};
  codes["keep"] = {.ref = "old", .ref_at = now - 10};
  update_join_codes(codes, "keep", std::nullopt, "party", now);
  EXPECT_FALSE(codes.contains("edge.ref"));
  EXPECT_FALSE(codes.contains("edge.id"));
  EXPECT_EQ(codes["just.ref"].ref, "b");
  EXPECT_EQ(codes["no.time"], (JoinCodeEntry{.id = "e", .id_at = now - 5}));
  EXPECT_EQ(codes["future"].ref, "f");
  // The earlier referral and its time stay beside the new invite.
  EXPECT_EQ(codes["keep"], (JoinCodeEntry{.ref = "old", .ref_at = now - 10, .id = "party", .id_at = now}));

  // At the bound the entry whose latest code is the oldest goes (the first
  // in address order among equals).
  JoinCodes full;
  for (int i = 0; i < 256; ++i) {
    const std::uint64_t at = i < 2 ? now - 100 : now - 50 + i % 7;
    full[fmt::format("s{:03}", i)] = {.ref = "r", .ref_at = at, .id = "i", .id_at = at - 1};
  }
  update_join_codes(full, "new", "r", std::nullopt, now);
  EXPECT_EQ(full.size(), 256u);
  EXPECT_FALSE(full.contains("s000"));
  EXPECT_TRUE(full.contains("s001"));
  EXPECT_TRUE(full.contains("new"));
}

TEST(JoinCodes, WrittenTextReadsBack) {
  JoinCodes codes;
  EXPECT_EQ(join_codes_text(codes), "{\n  \"servers\": {}\n}");
  codes["b.net"] = {.id = "i", .id_at = 2};
  codes["a.net"] = {.ref = "r", .ref_at = 1};
  const std::string text = join_codes_text(codes);
  EXPECT_EQ(text, "{\n  \"servers\": {\n    \"a.net\": {\n      \"ref\": \"r\",\n      \"refAt\": 1\n    },\n"
                  "    \"b.net\": {\n      \"id\": \"i\",\n      \"idAt\": 2\n    }\n  }\n}");
  EXPECT_EQ(parse_join_codes(text), codes);
  // A repeated member reads as empty.
  EXPECT_TRUE(parse_join_codes(R"({"servers":{"a.net":{"ref":"x","ref":"y","refAt":1}}})").empty());
}

}  // namespace
}  // namespace varu::game

namespace varu::game {
namespace {

// join-codes.json as the writer wrote it when it was committed reads back to
// the codes and writes back byte for byte: an entry with both codes, one
// with each alone.
TEST(JoinCodesFile, CommittedFileReadsAndWritesBackUnchanged) {
  JoinCodes codes;
  codes["play.example.org"] = {.ref = "creator42", .ref_at = 1767225600000, .id = "inv-7f3a", .id_at = 1767312000000};
  codes["mc.example.net:25570"] = {.ref = "friend", .ref_at = 1767225600123};
  codes["smp.example.com"] = {.id = "inv-0001", .id_at = 1735689600000};
  const std::string text =
      core::json::testing::committed_sample("src/game/instance/testdata/join_codes.json", join_codes_text(codes));
  EXPECT_EQ(parse_join_codes(text), codes);
  EXPECT_EQ(join_codes_text(parse_join_codes(text)), text);
}

}  // namespace
}  // namespace varu::game
