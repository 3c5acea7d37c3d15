#include "game/instance/join_codes.h"

#include <gtest/gtest.h>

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
