/*
 * Checks `pack_optimized_json` on a small pack of two sets and on a copy without sets: which set's
 * mods it answers with, and whether the asked version counts as supported. One loop runs the table
 * of versions, and a last call pins the JSON of a single mod.
 */
#include "content/pack/optimized.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varu::content {
namespace {

PackMod mod(const char* id, const char* slug) { return {id, slug, std::string(slug) + " title", "why"}; }

TEST(PackOptimized, AnswersTheSetOfTheVersionOrTheFirstOne) {
  const PackDefinition pack{.id = "varu-optimized",
                            .name = "Small Pack",
                            .revision = 7,
                            .loader = "fabric",
                            .sets = {{{">=1.21"}, {mod("AAAAAAAA", "new-a"), mod("BBBBBBBB", "new-b")}},
                                     {{">=1.20 <1.21"}, {mod("CCCCCCCC", "old-c")}}}};
  // The copy keeps the name and revision, so the loop can expect the same two values of both
  // packs.
  PackDefinition empty = pack;
  empty.sets.clear();
  struct Case {
    const char* what;
    const PackDefinition* pack;
    std::optional<std::string> version;
    bool supported;
    std::vector<std::string> slugs;
  };
  // `supported` and the mods are separate answers: "1.19.2" lies in neither range and gives false,
  // yet the first set's mods still come back.
  const Case cases[] = {
      {"no version: the first set", &pack, std::nullopt, true, {"new-a", "new-b"}},
      {"the first set's version", &pack, "1.21.4", true, {"new-a", "new-b"}},
      {"the second set's version", &pack, "1.20.6", true, {"old-c"}},
      {"sent as given, the range test reads past spaces", &pack, " 1.20.6 ", true, {"old-c"}},
      {"outside every set", &pack, "1.19.2", false, {"new-a", "new-b"}},
      {"no sets, no version", &empty, std::nullopt, true, {}},
      {"no sets, a version", &empty, "1.21", false, {}},
  };
  for (const auto& c : cases) {
    const auto out = pack_optimized_json(*c.pack, c.version);
    EXPECT_EQ(out["name"], "Small Pack") << c.what;
    EXPECT_EQ(out["revision"], 7) << c.what;
    EXPECT_EQ(out["supported"], c.supported) << c.what;
    std::vector<std::string> slugs;
    for (const auto& m : out["mods"]) slugs.push_back(m["slug"]);
    EXPECT_EQ(slugs, c.slugs) << c.what;
  }
  // Compared as text, so the key order counts too, and the mod's "why" must stay out.
  const auto one = pack_optimized_json(pack, "1.20.6")["mods"][0];
  EXPECT_EQ(one.dump(), R"({"projectId":"CCCCCCCC","slug":"old-c","title":"old-c title"})");
}

}  // namespace
}  // namespace varu::content
