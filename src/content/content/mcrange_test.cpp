/*
 * Pins down the range rules, the loader verdicts and the choice of pack set with fixed examples.
 * The two range tests walk tables of declared text, game version and expected answer, while the
 * other two build small metadata and pack values and inspect what comes back. Many rows sit on a
 * boundary or use unreadable text, because telling False from Undetermined decides whether a file
 * is rejected.
 */
#include "content/content/mcrange.h"

#include <gtest/gtest.h>

namespace varu::content {
namespace {

// Short names keep each table row on one line.
constexpr Tri T = Tri::True, F = Tri::False, U = Tri::Undetermined;

TEST(McRange, PredicateLists) {
  const struct {
    std::vector<std::string> list;
    std::string version;
    Tri want;
  } cases[] = {
      {{"1.20.1", "1.20.2"}, "1.20.1", T},
      {{"1.20.1", "1.20.2"}, "1.20.1.0", T},
      {{"1.20.1", "1.20.2"}, "1.20", F},
      {{">=1.20 <1.21"}, "1.20", T},
      {{">=1.20 <1.21"}, "1.20.6", T},
      {{">=1.20 <1.21"}, "1.20.10", T},
      {{">=1.20 <1.21"}, "1.21", F},
      {{">=1.20 <1.21"}, "1.19.4", F},
      {{">= 1.20"}, "1.20", U},
      {{"~1.20.1"}, "1.20.99", T},
      {{"~1.20.1"}, "1.20.0", F},
      {{"~1.20.1"}, "1.21", F},
      {{"~1.20"}, "1.20.9", T},
      {{"~1"}, "1.99", T},
      {{"~1"}, "2", F},
      {{"^1.2"}, "1.20.4", T},
      {{"^1.2"}, "2.0", F},
      {{"^0.4"}, "0.9", T},
      {{"1.20.x"}, "1.20", T},
      {{"1.20.*"}, "1.20.6", T},
      {{"1.20.x"}, "1.21", F},
      {{"x"}, "1.7.10", T},
      {{">=1.20.x"}, "1.20", U},
      {{"1.x.2"}, "1.20", U},
      {{">=1.20.5-alpha.1"}, "1.21", U},
      {{"<1.0 >=1.20.5-alpha"}, "1.21", U},
      {{"<1.0 >=1.20.5-alpha", "1.20.1"}, "1.20.1", T},
      {{"1.20.1+build.7"}, "1.20.1", T},
      {{}, "1.20.1", U},
      {{""}, "1.20.1", T},
      {{"*"}, "1.20.1", T},
      {{"1.20.1"}, "23w13a", U},
      {{"1.20.1"}, "1.20.5-pre1", U},
      {{"1.20.1"}, "1.2.3.4.5", U},
      {{"1.20.1"}, " 1.20.1 ", T},
      {{"=1.20.1"}, "1.20.1", T},
      {{"<=1.20.1"}, "1.20.1", T},
      {{">1.20.1"}, "1.20.1", F},
      {{"1.20.a"}, "1.20.1", U},
  };
  for (const auto& c : cases) {
    // The list is joined with each predicate in brackets, so a failure message also tells an empty
    // list from one holding an empty string.
    std::string joined;
    for (const auto& s : c.list) joined += "[" + s + "]";
    EXPECT_EQ(mcrange_matches(c.list, c.version), c.want) << joined << " for " << c.version;
  }
}

// Covers open and closed ends, unions of intervals and text that must stay undetermined.
// "[1.18,1.19),[1.20,)" rejects 1.19.2, which falls in the gap, and accepts 1.20.4 through the
// second interval.
TEST(McRange, Intervals) {
  const struct {
    std::string range;
    std::string version;
    Tri want;
  } cases[] = {
      {"[1.20.1,1.21)", "1.20.6", T},
      {"[1.20.1,1.21)", "1.21", F},
      {"[1.20.1,1.21)", "1.20.1", T},
      {"(1.20.1,1.21]", "1.20.1", F},
      {"(1.20.1,1.21]", "1.21", T},
      {"[1.20.1]", "1.20.1", T},
      {"[1.20.1]", "1.20.2", F},
      {"(1.20.1)", "1.20.1", F},
      {"[,]", "1.7.10", T},
      {"[1.18,1.19),[1.20,)", "1.20.4", T},
      {"[1.18,1.19),[1.20,)", "1.19.2", F},
      {"[1.18,1.19), [1.20,)", "1.20.4", T},
      {"[1.20,1.21),(1.22", "1.20.1", U},
      {"${mc_range}", "1.20.1", U},
      {"*", "1.20.1", U},
      {"", "1.20.1", U},
      {"1.20.1", "1.20.1", U},
      {"[1.20,1.21,1.22)", "1.20.1", U},
      {"[1.20,abc)", "1.20.1", U},
      {"[]", "1.20.1", U},
      {"[1.20,1.21)", "24w10a", U},
      {"[1.20.1,1.21)", " 1.20.6 ", T},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mcrange_interval_matches(c.range, c.version), c.want) << c.range << " for " << c.version;
}

TEST(McRange, FileFit) {
  using L = game::Loader;
  const FileMeta fabric{.formats = {MetaFormat::Fabric}, .minecraft_predicates = {">=1.20 <1.21"}};
  const FileMeta forge{.formats = {MetaFormat::ModsToml}, .minecraft_range = "[1.20,1.21)"};
  // Has no range at all, so no version can rule it out.
  const FileMeta forge_any{.formats = {MetaFormat::ModsToml}};
  const FileMeta both_forge{.formats = {MetaFormat::ModsToml, MetaFormat::LegacyForge}};
  // No formats wins over the Vanilla loader: the answer is MetaFits, not MetaNoLoader.
  EXPECT_TRUE(std::holds_alternative<MetaFits>(meta_fit(FileMeta{}, L::Vanilla, "1.20.1", false)));
  // The version 1.2 is also outside the predicates, which shows that the loader is judged first.
  EXPECT_TRUE(std::holds_alternative<MetaNoLoader>(meta_fit(fabric, L::Vanilla, "1.2", false)));
  EXPECT_TRUE(std::holds_alternative<MetaFits>(meta_fit(fabric, L::Fabric, "1.20.4", false)));
  EXPECT_TRUE(std::holds_alternative<MetaFits>(meta_fit(fabric, L::Quilt, "1.20.4", false)));
  // 1.21 is the excluded upper end, and the verdict must carry the declared predicates and the
  // version asked for.
  const MetaFit outside = meta_fit(fabric, L::Fabric, "1.21", false);
  ASSERT_TRUE(std::holds_alternative<MetaOutsideVersions>(outside));
  EXPECT_EQ(std::get<MetaOutsideVersions>(outside).declared, fabric.minecraft_predicates);
  EXPECT_EQ(std::get<MetaOutsideVersions>(outside).game_version, "1.21");
  const MetaFit neo = meta_fit(fabric, L::NeoForge, "1.20.4", false);
  ASSERT_TRUE(std::holds_alternative<MetaNotForLoader>(neo));
  EXPECT_EQ(std::get<MetaNotForLoader>(neo).made_for, std::vector{L::Fabric});
  EXPECT_EQ(std::get<MetaNotForLoader>(neo).loader, L::NeoForge);
  // Same file and version as the rejection above; only the connector flag differs.
  EXPECT_TRUE(std::holds_alternative<MetaFits>(meta_fit(fabric, L::NeoForge, "1.20.4", true)));
  const MetaFit on_fabric = meta_fit(both_forge, L::Fabric, "1.20.1", false);
  ASSERT_TRUE(std::holds_alternative<MetaNotForLoader>(on_fabric));
  // Two formats that both belong to Forge must give one entry, not two.
  EXPECT_EQ(std::get<MetaNotForLoader>(on_fabric).made_for, std::vector{L::Forge});
  EXPECT_TRUE(std::holds_alternative<MetaFits>(meta_fit(forge_any, L::Forge, "1.7.10", false)));
  // An empty predicate list is undetermined, which counts as a fit.
  EXPECT_TRUE(std::holds_alternative<MetaFits>(meta_fit(FileMeta{.formats = {MetaFormat::Fabric}}, L::Fabric, "1.7.10", false)));
  // NeoForge also accepts the ModsToml format, so this gets past the loader check and fails on the
  // range.
  const MetaFit forge_out = meta_fit(forge, L::NeoForge, "1.21", false);
  ASSERT_TRUE(std::holds_alternative<MetaOutsideVersions>(forge_out));
  EXPECT_EQ(std::get<MetaOutsideVersions>(forge_out).declared, std::vector<std::string>{"[1.20,1.21)"});
}

TEST(McRange, PackSetForVersion) {
  const PackDefinition pack{.id = "p",
                            .name = "P",
                            .revision = 1,
                            .loader = "fabric",
                            .sets = {PackSet{.minecraft = {">=26.1"}, .mods = {}},
                                     PackSet{.minecraft = {">=1.20.1 <26.1"}, .mods = {}}}};
  // Addresses are compared, so the result must be the pack's own element and not an equal copy.
  // 26.1 meets the first set and is the excluded end of the second.
  EXPECT_EQ(pack_set_for_version(pack, "26.1"), &pack.sets[0]);
  EXPECT_EQ(pack_set_for_version(pack, "1.21.4"), &pack.sets[1]);
  EXPECT_EQ(pack_set_for_version(pack, "1.19"), nullptr);
  // A snapshot name can't be read as numbers, so no set is chosen, not even as a fallback.
  EXPECT_EQ(pack_set_for_version(pack, "25w10a"), nullptr);
}

}  // namespace
}  // namespace varu::content
