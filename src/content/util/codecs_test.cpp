/*
 * Pins the exact texts of the codecs: names read from JSON strings and from raw bytes, the family
 * chosen for a loader, and the sentences built from constraints and suggestions. The errors and
 * sentences are compared whole, so changing a word, or the order of the accepted names in a
 * checked message, fails here.
 */
#include "content/util/codecs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varu::content {
namespace {

namespace json = core::json;

TEST(ContentCodecs, NamesAreExactAndErrorsListTheAcceptedOnes) {
  // One array carries four cases: a good format name, a name refused for its capital letter, a
  // good family name, and one that no family has.
  auto doc = json::Document::parse(R"(["mods_toml","Forge","neoforge","rift"])");
  ASSERT_TRUE(doc);
  auto items = *doc->root().array();
  EXPECT_EQ(read_meta_format(items[0]), MetaFormat::ModsToml);
  auto forge = read_loader(items[1]);
  ASSERT_FALSE(forge);
  // Lists neoforge before forge, while the family error further down has forge first; the two
  // lists must not be merged.
  EXPECT_EQ(forge.error().message,
            "unknown variant `Forge`, expected one of `vanilla`, `fabric`, `quilt`, `neoforge`, `forge`");
  EXPECT_EQ(read_loader_family(items[2]), LoaderFamily::NeoForge);
  EXPECT_FALSE(read_loader_family(items[3]));
  // 0xFF can't occur in UTF-8, so the message shows U+FFFD (EF BF BD) in its place, while the "x"
  // after it stays.
  auto bytes = loader_family_from_bytes("\xFFx");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message,
            "unknown variant `\xEF\xBF\xBDx`, expected one of `fabric`, `quilt`, `forge`, `neoforge`");
  EXPECT_EQ(meta_format_from_bytes("legacy_forge"), MetaFormat::LegacyForge);
}

TEST(ContentCodecs, FamilyOfEachLoader) {
  EXPECT_EQ(loader_family_of(game::Loader::Vanilla), LoaderFamily::Fabric);
  EXPECT_EQ(loader_family_of(game::Loader::Fabric), LoaderFamily::Fabric);
  EXPECT_EQ(loader_family_of(game::Loader::Quilt), LoaderFamily::Quilt);
  EXPECT_EQ(loader_family_of(game::Loader::Forge), LoaderFamily::Forge);
  EXPECT_EQ(loader_family_of(game::Loader::NeoForge), LoaderFamily::NeoForge);
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  loader_json_write(o, game::Loader::NeoForge);
  // Comparing the whole dump also shows that the write adds no second member.
  EXPECT_EQ(o.dump(), R"({"loader":"neoforge"})");
}

TEST(ContentCodecs, ConstraintAndSuggestionWording) {
  using K = VersionConstraint::Kind;
  // The two forms differ just for NewerThan and OlderThan, where the phrase adds "a version". An
  // AnyOf without texts gives an empty string.
  const struct {
    VersionConstraint c;
    std::string phrase, plain;
  } cases[] = {
      {{K::NewerThan, "0.5.3", {}}, "a version newer than 0.5.3", "newer than 0.5.3"},
      {{K::OlderThan, "2", {}}, "a version older than 2", "older than 2"},
      {{K::AtLeast, "0.92.0", {}}, "0.92.0 or newer", "0.92.0 or newer"},
      {{K::AtMost, "1.0", {}}, "1.0 or older", "1.0 or older"},
      {{K::Exact, "1.2.3", {}}, "1.2.3", "1.2.3"},
      {{K::AnyOf, "", {"1", "2", "3"}}, "1 or 2 or 3", "1 or 2 or 3"},
      {{K::AnyOf, "", {}}, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_constraint_phrase(c.c), c.phrase);
    EXPECT_EQ(version_constraint_plain(c.c), c.plain);
  }
  // A replacement embeds the phrase form, not the plain one, hence "with a version newer than".
  EXPECT_EQ(fabric_suggestion_text(FabricReplace{"sodium", "0.5.0", {K::NewerThan, "0.5.3", {}}}),
            "Fabric suggests: replace sodium 0.5.0 with a version newer than 0.5.3.");
  // With no version known, "with" follows the name after a single space.
  EXPECT_EQ(fabric_suggestion_text(FabricReplace{"sodium", std::nullopt, {K::Exact, "1", {}}}),
            "Fabric suggests: replace sodium with 1.");
  EXPECT_EQ(fabric_suggestion_text(FabricInstall{"fabric-api", VersionConstraint{K::AtLeast, "0.92.0", {}}}),
            "Fabric suggests: install fabric-api 0.92.0 or newer.");
  EXPECT_EQ(fabric_suggestion_text(FabricInstall{"fabric-api", std::nullopt}), "Fabric suggests: install fabric-api.");
  EXPECT_EQ(fabric_suggestion_text(FabricRemove{"optifabric"}), "Fabric suggests: remove optifabric.");
}

}  // namespace
}  // namespace varu::content
