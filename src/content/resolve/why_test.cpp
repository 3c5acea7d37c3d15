/*
 * Pins how the reason a mod can't be used turns into an English sentence and into JSON, and how
 * two reasons compare. One table feeds both why_text and why_json, so a row shows side by side
 * what the sentence leaves out and the JSON keeps. The other tests cover a party whose version is
 * an empty string, equality that reaches into nested reasons, the list that refuses repeats, and
 * copies that own what they nest. Wording, punctuation and key order are compared as exact text,
 * so a change to one of them has to be made here as well.
 */
#include "content/resolve/why.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varu::content {
namespace {

using game::Loader;

// The parties come with and without a version because both outputs branch on it: X gives "X" and
// {"name":"X"}, while X21 gives "X 2.1" and adds a "version" key.
const Party X{"X", std::nullopt};
const Party X21{"X", "2.1"};
const Party Y{"Y", std::nullopt};
const Party Y0410{"Y", "0.4.10"};

Clash clash(Party mod, Party other, Need needs, std::optional<std::string> module, Need refused) {
  // The arguments come by value, so the shared parties above are copied on the call and the moves
  // empty just those copies.
  return Clash{std::move(mod), std::move(other), std::move(needs), std::move(module), std::move(refused)};
}

// A part that says nothing is left out: need::Any drops its JSON key ("needs", "refused" or
// "range") and its words. A Needs without a found version ends in "which isn't installed", one
// with it in "not 1.1". When a clash has both a need and a refused range, as in the row with
// module Z, the sentence gives the need alone, but the JSON keeps both.
TEST(Why, SentencesAndJson) {
  const struct {
    Why why;
    std::string text;
    // Compared with the dumped string, not as parsed JSON, so key order counts: "needs", "module"
    // and "refused" follow "other" in that order. A list of versions is written as op "written"
    // with an "any" array.
    std::string json;
  } cases[] = {
      {why::Breaks{clash(X, Y, need::Any{}, std::nullopt, need::Any{})}, "X won't run with Y.",
       R"({"code":"breaks","mod":{"name":"X"},"other":{"name":"Y"}})"},
      {why::Breaks{clash(X, Y, need::Any{}, std::nullopt, need::AtLeast{"0.6"})}, "X won't run with Y 0.6 or newer.",
       R"({"code":"breaks","mod":{"name":"X"},"other":{"name":"Y"},"refused":{"op":"atLeast","version":"0.6"}})"},
      {why::Breaks{clash(X, Y0410, need::Above{"0.5"}, std::nullopt, need::Any{})},
       "X won't run with Y 0.4.10 (it needs a version newer than 0.5).",
       R"({"code":"breaks","mod":{"name":"X"},"other":{"name":"Y","version":"0.4.10"},"needs":{"op":"above","version":"0.5"}})"},
      {why::Breaks{clash(X, Y, need::Below{"2.0"}, std::nullopt, need::Any{})},
       "X won't run with Y (it needs a version older than 2.0).",
       R"({"code":"breaks","mod":{"name":"X"},"other":{"name":"Y"},"needs":{"op":"below","version":"2.0"}})"},
      {why::Breaks{clash(X, Y, need::Above{"2.0"}, "Z", need::Exactly{"1.0"})}, "X won't run with Y (it needs Z newer than 2.0).",
       R"({"code":"breaks","mod":{"name":"X"},"other":{"name":"Y"},"needs":{"op":"above","version":"2.0"},"module":"Z","refused":{"op":"exactly","version":"1.0"}})"},
      {why::Conflicts{clash(X, Y, need::AtLeast{"2.0"}, std::nullopt, need::Any{})},
       "X doesn't work well with Y (it needs 2.0 or newer).",
       R"({"code":"conflicts","mod":{"name":"X"},"other":{"name":"Y"},"needs":{"op":"atLeast","version":"2.0"}})"},
      {why::Conflicts{clash(X, Y, need::Any{}, std::nullopt, need::AnyOf{{"1.2", "1.3"}})},
       "X doesn't work well with Y 1.2 or 1.3.",
       R"({"code":"conflicts","mod":{"name":"X"},"other":{"name":"Y"},"refused":{"op":"written","any":["1.2","1.3"]}})"},
      {why::Needs{X, "Y", need::Any{}, std::nullopt}, "X needs Y, which isn't installed.",
       R"({"code":"needs","mod":{"name":"X"},"dependency":"Y"})"},
      {why::Needs{X21, "Y", need::AtLeast{"0.5"}, std::nullopt}, "X 2.1 needs Y 0.5 or newer, which isn't installed.",
       R"({"code":"needs","mod":{"name":"X","version":"2.1"},"dependency":"Y","range":{"op":"atLeast","version":"0.5"}})"},
      {why::Needs{X, "Y", need::Exactly{"1.2"}, "1.1"}, "X needs Y 1.2, not 1.1.",
       R"({"code":"needs","mod":{"name":"X"},"dependency":"Y","range":{"op":"exactly","version":"1.2"},"found":"1.1"})"},
      {why::Needs{X, "Y", need::AtMost{"3"}, "4"}, "X needs Y 3 or older, not 4.",
       R"({"code":"needs","mod":{"name":"X"},"dependency":"Y","range":{"op":"atMost","version":"3"},"found":"4"})"},
      {why::NeedsTurnedOff{X21, "Y"}, "X 2.1 needs Y, which is turned off.",
       R"({"code":"needsTurnedOff","mod":{"name":"X","version":"2.1"},"dependency":"Y"})"},
      {why::NeedsUnavailable{X, "Y", "1.21.4", Loader::NeoForge},
       "X needs Y, which has no version for Minecraft 1.21.4 with NeoForge yet.",
       R"({"code":"needsUnavailable","mod":{"name":"X"},"dependency":"Y","minecraft":"1.21.4","loader":"neoforge"})"},
      {why::NeedsUnfit{X, "Y", std::nullopt}, "X needs Y, which won't run with your other mods.",
       R"({"code":"needsUnfit","mod":{"name":"X"},"dependency":"Y"})"},
      {why::NeedsUnfit{X, "Y", WhyBox(why::Breaks{clash(Y, Party{"Z", std::nullopt}, need::Any{}, std::nullopt, need::Any{})})},
       "X needs Y, which won't run with your other mods: Y won't run with Z.",
       R"({"code":"needsUnfit","mod":{"name":"X"},"dependency":"Y","because":{"code":"breaks","mod":{"name":"Y"},"other":{"name":"Z"}}})"},
      {why::Incompatible{X, Y0410}, "Modrinth lists X as incompatible with Y 0.4.10.",
       R"({"code":"incompatible","mod":{"name":"X"},"other":{"name":"Y","version":"0.4.10"}})"},
      {why::Duplicate{X21, "x.jar"}, "X 2.1 is already installed (x.jar).",
       R"({"code":"duplicate","mod":{"name":"X","version":"2.1"},"other":"x.jar"})"},
      {why::SameMod{"a.jar", "b.jar", "sodium"}, "a.jar and b.jar are the same mod (sodium): keep one.",
       R"({"code":"sameMod","mod":"a.jar","other":"b.jar","id":"sodium"})"},
      {why::PackDropped{X, "Y"}, "X needs Y, which this version of the modpack no longer has.",
       R"({"code":"packDropped","mod":{"name":"X"},"dependency":"Y"})"},
      {why::NoVersion{"Sodium", "1.21.4", Loader::Fabric}, "Sodium has no version for Minecraft 1.21.4 with Fabric yet.",
       R"({"code":"noVersion","mod":"Sodium","minecraft":"1.21.4","loader":"fabric"})"},
      {why::NoVersion{std::nullopt, "1.21.4", Loader::NeoForge}, "No version for Minecraft 1.21.4 with NeoForge yet.",
       R"({"code":"noVersion","minecraft":"1.21.4","loader":"neoforge"})"},
      {why::NoRelease{"25w02a", Loader::Quilt}, "No release for Minecraft 25w02a with Quilt yet.",
       R"({"code":"noRelease","minecraft":"25w02a","loader":"quilt"})"},
      {why::DoesntFit{}, "It doesn't fit the rest of your mods.", R"({"code":"doesntFit"})"},
      {why::NoLoader{"1.21"}, "Minecraft 1.21 without a loader doesn't run mods.", R"({"code":"noLoader","minecraft":"1.21"})"},
      {why::NotMadeFor{Loader::Vanilla}, "It isn't made for Vanilla.", R"({"code":"notMadeFor","loader":"vanilla"})"},
      {why::NotMadeFor{Loader::Fabric}, "It isn't made for Fabric.", R"({"code":"notMadeFor","loader":"fabric"})"},
      {why::NotMadeFor{Loader::Quilt}, "It isn't made for Quilt.", R"({"code":"notMadeFor","loader":"quilt"})"},
      {why::NotMadeFor{Loader::NeoForge}, "It isn't made for NeoForge.", R"({"code":"notMadeFor","loader":"neoforge"})"},
      {why::NotMadeFor{Loader::Forge}, "It isn't made for Forge.", R"({"code":"notMadeFor","loader":"forge"})"},
  };
  for (const auto& c : cases) {
    // EXPECT instead of ASSERT lets the loop go on, so one run shows each row that differs.
    EXPECT_EQ(why_text(c.why), c.text);
    // The sentence is added to the failure message to tell which row's JSON is off.
    EXPECT_EQ(why_json(c.why).dump(), c.json) << c.text;
  }
}

TEST(Why, PartyWithEmptyVersionKeepsTheBlank) {
  // An empty version still counts as a version: the optional holds a value, so the separating
  // blank is written, where std::nullopt would give "X".
  EXPECT_EQ(party_text(Party{"X", ""}), "X ");
}

TEST(Why, EqualityAndListsWithoutRepeats) {
  // a and b differ in the found version alone, which is enough to make them different reasons and
  // to give both a place in the list below.
  const Why a = why::Needs{X, "Y", need::AtLeast{"1"}, "0.5"};
  const Why b = why::Needs{X, "Y", need::AtLeast{"1"}, "0.6"};
  EXPECT_NE(a, b);
  EXPECT_EQ(a, Why(why::Needs{X, "Y", need::AtLeast{"1"}, "0.5"}));
  // The clash inside is the same; the kind of reason around it takes part in the comparison.
  EXPECT_NE(Why(why::Breaks{clash(X, Y, need::Any{}, std::nullopt, need::Any{})}),
            Why(why::Conflicts{clash(X, Y, need::Any{}, std::nullopt, need::Any{})}));
  // Each WhyBox here is built separately, so equality has to compare the boxed reasons by content
  // and not by address.
  const Why nested = why::NeedsUnfit{X, "Y", WhyBox(a)};
  EXPECT_EQ(nested, Why(why::NeedsUnfit{X, "Y", WhyBox(a)}));
  EXPECT_NE(nested, Why(why::NeedsUnfit{X, "Y", WhyBox(b)}));
  EXPECT_NE(nested, Why(why::NeedsUnfit{X, "Y", std::nullopt}));

  std::vector<Why> list;
  // why_list_add returns true when it appends and false when an equal reason is in the list
  // already. The five calls leave three entries, in the order of their first arrival.
  EXPECT_TRUE(why_list_add(list, a));
  EXPECT_TRUE(why_list_add(list, b));
  EXPECT_FALSE(why_list_add(list, a));
  EXPECT_TRUE(why_list_add(list, nested));
  EXPECT_FALSE(why_list_add(list, nested));
  // ASSERT stops the test before the indexing below could run past the end of a shorter list.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], a);
  EXPECT_EQ(list[1], b);

  // A copy is deep: the nested reason outlives the original.
  std::optional<Why> original = nested;
  const Why copy = *original;
  // With the source destroyed, a copy that merely pointed into it would read freed memory in the
  // next line.
  original.reset();
  // The inner sentence follows the colon whole: AtLeast 1 becomes "1 or newer" and the found 0.5
  // becomes "not 0.5".
  EXPECT_EQ(why_text(copy), "X needs Y, which won't run with your other mods: X needs Y 1 or newer, not 0.5.");
}

}  // namespace
}  // namespace varu::content
