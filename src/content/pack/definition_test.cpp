/*
 * Tests the built-in pack's contents, the reader's checks and the choice between the built-in pack
 * and a manifest's entry. The helpers build a small definition that reads, and the cases vary or
 * spoil a part of it. Which pack was chosen is told by comparing addresses, so a copy with equal
 * contents would not pass for the built-in object.
 */
#include "content/pack/definition.h"

#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "content/content/mcrange.h"
#include "content/pack/boost_overlaps.h"
#include "core/security/content_manifest.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

using nlohmann::ordered_json;

ordered_json mod(std::string id, std::string slug) {
  return {{"projectId", std::move(id)}, {"slug", std::move(slug)}, {"title", "T"}, {"why", "W"}};
}

// The defaults read without fault and match the built-in pack's id and revision 3, so a case
// differs from a good entry by just what it changes.
ordered_json definition(std::uint32_t revision = 3, std::string id = "varu-optimized") {
  return {{"id", std::move(id)},
          {"name", "Varu Optimized"},
          {"revision", revision},
          {"loader", "fabric"},
          {"sets", ordered_json::array({{{"minecraft", {">=1.21"}}, {"mods", {mod("AAAAAAAA", "a")}}}})}};
}

core::security::ContentManifest manifest_with(const ordered_json& packs) {
  core::security::ContentManifest m;
  m.packs = std::make_shared<const ordered_json>(packs);
  return m;
}

TEST(PackDefinition, BuiltInPack) {
  const PackDefinition& pack = builtin_pack_definition();
  EXPECT_EQ(pack.id, "varu-optimized");
  EXPECT_EQ(pack.name, "Varu Optimized");
  EXPECT_EQ(pack.revision, 3u);
  EXPECT_EQ(pack.loader, "fabric");
  ASSERT_EQ(pack.sets.size(), 2u);
  EXPECT_EQ(pack.sets[0].minecraft, std::vector<std::string>{">=26.1"});
  EXPECT_EQ(pack.sets[1].minecraft, std::vector<std::string>{">=1.20.1 <26.1"});
  // The counts and positions are pinned, so a change to the built-in document's mods has to be
  // made here too.
  ASSERT_EQ(pack.sets[0].mods.size(), 10u);
  ASSERT_EQ(pack.sets[1].mods.size(), 11u);
  EXPECT_EQ(pack.sets[0].mods.front().slug, "sodium");
  EXPECT_EQ(pack.sets[0].mods.back().slug, "zoomify");
  EXPECT_EQ(pack.sets[1].mods[3].slug, "modernfix");
  EXPECT_EQ(pack.sets[1].mods[3].project_id, "nmDcB62a");
  // Set 2 is set 1 with ModernFix fourth and ImmediatelyFast's first sentence only.
  std::vector<PackMod> rest = pack.sets[1].mods;
  // Without index 3 the eleven mods become ten and line up with the first set index by index.
  rest.erase(rest.begin() + 3);
  // Asserted, not expected: the loop below indexes the first set by the size of `rest`.
  ASSERT_EQ(rest.size(), pack.sets[0].mods.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    EXPECT_EQ(rest[i].project_id, pack.sets[0].mods[i].project_id);
    if (rest[i].slug != "immediatelyfast") {
      EXPECT_EQ(rest[i], pack.sets[0].mods[i]);
    }
  }
  // Index 3 is ImmediatelyFast once ModernFix is gone: sodium, lithium, ferrite-core,
  // immediatelyfast.
  EXPECT_EQ(rest[3].why, "Immediate-mode rendering (HUD, text, entities): fewer draw calls.");
  EXPECT_EQ(&builtin_pack_definition(), &pack);
  // No pack mod overlaps Boost.
  for (const PackSet& set : pack.sets)
    for (const PackMod& m : set.mods)
      for (const BoostOverlap& o : builtin_boost_overlaps()) EXPECT_NE(m.project_id, o.project_id);
  // The sets by game version.
  EXPECT_EQ(pack_set_for_version(pack, "26.1.2"), &pack.sets[0]);
  // The lower bound is inclusive, so 1.20.1 fits, while 1.20 lies below both ranges and gives
  // null.
  EXPECT_EQ(pack_set_for_version(pack, "1.20.1"), &pack.sets[1]);
  EXPECT_EQ(pack_set_for_version(pack, "1.20"), nullptr);
}

TEST(PackDefinition, ReadingAndChecks) {
  const auto with = [](auto change) {
    ordered_json d = definition();
    change(d);
    return d;
  };
  // `error` is a fragment to look for, not the whole message, which is why "u32" is enough for the
  // two revisions out of range.
  const struct {
    const char* name;
    ordered_json value;
    std::string error;  // empty: reads
  } cases[] = {
      {"plain", definition(), ""},
      {"extra keys", with([](ordered_json& d) {
         // One unknown key at the level of the definition, of a set and of a mod.
         d["about"] = "note";
         d["sets"][0]["x"] = 1;
         d["sets"][0]["mods"][0]["y"] = true;
       }),
       ""},
      {"capital loader", with([](ordered_json& d) { d["loader"] = "Fabric"; }),
       "loader \"Fabric\" (managed packs are Fabric)"},
      {"quilt", with([](ordered_json& d) { d["loader"] = "quilt"; }), "loader \"quilt\" (managed packs are Fabric)"},
      {"no sets", with([](ordered_json& d) { d["sets"] = ordered_json::array(); }), "no sets"},
      {"no ranges, then a bad id", with([](ordered_json& d) {
         // The first set lacks ranges and the second has a bad id: sets are checked in order, so
         // the first set's fault is the one reported.
         d["sets"][0]["minecraft"] = ordered_json::array();
         d["sets"].push_back({{"minecraft", {"*"}}, {"mods", {mod("bad", "b")}}});
       }),
       "a set without Minecraft ranges or mods"},
      {"no mods", with([](ordered_json& d) { d["sets"][0]["mods"] = ordered_json::array(); }),
       "a set without Minecraft ranges or mods"},
      {"7 characters", with([](ordered_json& d) { d["sets"][0]["mods"].push_back(mod("AAAAAAA", "short")); }),
       "short: \"AAAAAAA\" isn't a Modrinth project id"},
      {"a hyphen", with([](ordered_json& d) { d["sets"][0]["mods"].push_back(mod("AAAA-AAA", "dash")); }),
       "dash: \"AAAA-AAA\" isn't a Modrinth project id"},
      {"twice", with([](ordered_json& d) { d["sets"][0]["mods"].push_back(mod("AAAAAAAA", "again")); }),
       "again twice in a set"},
      {"twice in two sets", with([](ordered_json& d) { d["sets"].push_back(d["sets"][0]); }), ""},
      {"bad and repeated", with([](ordered_json& d) {
         // The id is both malformed and repeated; the form is checked before the repeat, so that
         // error comes out.
         d["sets"][0]["mods"] = {mod("AAAAAAA-", "x"), mod("AAAAAAA-", "x")};
       }),
       "x: \"AAAAAAA-\" isn't a Modrinth project id"},
      {"no why", with([](ordered_json& d) { d["sets"][0]["mods"][0].erase("why"); }), "missing field `why`"},
      {"revision -1", with([](ordered_json& d) { d["revision"] = -1; }), "u32"},
      {"revision 2^32", with([](ordered_json& d) { d["revision"] = 4294967296ull; }), "u32"},
  };
  for (const auto& c : cases) {
    auto read = read_pack_definition(c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.name << ": " << read.error();
    } else {
      // Ends the test on an unexpected success, since error() may not be called on a result that
      // holds a value.
      ASSERT_FALSE(read) << c.name;
      EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
    }
  }
  // The largest u32, 2^32 - 1, still reads.
  EXPECT_EQ(read_pack_definition(definition(4294967295u))->revision, 4294967295u);
}

TEST(PackDefinition, KeyGivenTwiceInTheText) {
  // Raw text is needed, because an ordered_json object would hold `id` once. The repeat is refused
  // while reading, before check_definition() could report the empty `sets`.
  auto doc = core::json::Document::parse(
      R"({"id":"varu-optimized","id":"x","name":"n","revision":1,"loader":"fabric","sets":[]})");
  ASSERT_TRUE(doc);
  auto read = read_pack_definition(doc->root());
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("duplicate field `id`"), std::string::npos) << read.error();
}

TEST(PackDefinition, ChoiceOfSource) {
  testing::TempDir dir;
  // Debug level is needed for the line about an older revision.
  testing::LogCapture log(dir, "varu_content=debug");
  const PackDefinition& builtin = builtin_pack_definition();

  EXPECT_EQ(&optimized_pack_definition(nullptr), &builtin);
  const auto other = manifest_with({{"other", definition()}});
  EXPECT_EQ(&optimized_pack_definition(&other), &builtin);
  // Checked before the cases that log: a missing manifest and a missing entry are silent.
  EXPECT_EQ(log.text(), "");

  // Equal revision: the manifest's, read once for the same text.
  const auto equal = manifest_with({{"varu-optimized", definition(3)}});
  const PackDefinition& taken = optimized_pack_definition(&equal);
  EXPECT_NE(&taken, &builtin);
  EXPECT_EQ(taken.sets[0].mods[0].project_id, "AAAAAAAA");
  const auto equal_again = manifest_with({{"varu-optimized", definition(3)}});
  // A separate manifest with the same text gives the same object, which shows that the memo goes
  // by text.
  EXPECT_EQ(&optimized_pack_definition(&equal_again), &taken);

  // Older: the built-in one, with the debug line on every call.
  const auto older = manifest_with({{"varu-optimized", definition(2)}});
  EXPECT_EQ(&optimized_pack_definition(&older), &builtin);
  EXPECT_EQ(&optimized_pack_definition(&older), &builtin);
  EXPECT_EQ(log.count("varu-optimized: the manifest's revision 2 is older than the bundled 3: bundled used"), 2u);

  // Another id: the built-in one, warned about once.
  const auto wrong = manifest_with({{"varu-optimized", definition(9, "elsewhere")}});
  // Revision 9 would win over 3, so it is the id alone that rejects the entry.
  EXPECT_EQ(&optimized_pack_definition(&wrong), &builtin);
  EXPECT_EQ(&optimized_pack_definition(&wrong), &builtin);
  EXPECT_EQ(log.count("the content manifest's entry doesn't read, the bundled copy applies: its id is elsewhere"), 1u);
}

}  // namespace
}  // namespace varu::content
