/*
 * Checks the built-in overlap list, the filter, the choice between manifest and built-in list, and
 * the JSON handed to the front end. The choice is tested by address: the built-in list is a single
 * object, so an equal pointer proves the fallback, where equal contents would not.
 */
#include "content/pack/boost_overlaps.h"

#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "core/security/content_manifest.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

using nlohmann::ordered_json;

// Braced strings become a JSON array, {"fonts"} giving ["fonts"], but empty braces would give
// null; an empty list is therefore passed as ordered_json::array().
ordered_json overlap(std::string id, ordered_json features) {
  return {{"projectId", std::move(id)}, {"slug", "s"}, {"title", "T"}, {"features", std::move(features)}};
}

// No value leaves the manifest's pointer unset, while a JSON null gives a set pointer to null.
// Both cases must lead to the built-in list.
core::security::ContentManifest manifest_with(std::optional<ordered_json> overlaps) {
  core::security::ContentManifest m;
  if (overlaps) m.boost_overlaps = std::make_shared<const ordered_json>(*overlaps);
  return m;
}

TEST(BoostOverlaps, BuiltInList) {
  const auto& list = builtin_boost_overlaps();
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list[0], (BoostOverlap{"ZP7xHXtw", "rrls", "Remove Reloading Screen", {"loading-screen"}}));
  EXPECT_EQ(list[10].features, (std::vector<std::string>{"loading-screen", "title-fade"}));
  EXPECT_EQ(list[11], (BoostOverlap{"NimDX7iQ", "packforge", "PackForge", {"zip-index"}}));
}

TEST(BoostOverlaps, Filter) {
  // B keeps two of four names in their given order. C and D end up without features, E's id has 7
  // bytes and F's has 9, so only B and G remain.
  const ordered_json value = {
      overlap("BBBBBBBB", {"pack-download", "Loading-Screen", "no-such", "loading-screen"}),
      overlap("CCCCCCCC", {"nothing"}),
      overlap("DDDDDDDD", ordered_json::array()),
      overlap("EEEEEEE", {"fonts"}),
      overlap("FFFFFFFFF", {"fonts"}),
      overlap("GGGGGGGG", {"mipmaps", "fonts"}),
  };
  auto read = read_boost_overlaps(value);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].project_id, "BBBBBBBB");
  EXPECT_EQ((*read)[0].features, (std::vector<std::string>{"pack-download", "loading-screen"}));
  EXPECT_EQ((*read)[1].features, (std::vector<std::string>{"mipmaps", "fonts"}));

  ordered_json untitled = value;
  // This entry would be filtered out anyway, yet its missing title fails the whole read, since
  // reading comes before filtering.
  untitled[1].erase("title");
  auto bad = read_boost_overlaps(untitled);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("missing field `title`"), std::string::npos) << bad.error();
  EXPECT_FALSE(read_boost_overlaps(ordered_json::object()));
}

TEST(BoostOverlaps, ChoiceOfSource) {
  testing::TempDir dir;
  testing::LogCapture log(dir, "varu_content=debug");
  const auto* builtin = &builtin_boost_overlaps();
  EXPECT_EQ(&boost_overlaps(nullptr), builtin);
  const auto none = manifest_with(std::nullopt);
  EXPECT_EQ(&boost_overlaps(&none), builtin);
  const auto null = manifest_with(ordered_json(nullptr));
  EXPECT_EQ(&boost_overlaps(&null), builtin);

  const auto empty = manifest_with(ordered_json::array());
  // An empty list is a valid answer and doesn't fall back.
  EXPECT_TRUE(boost_overlaps(&empty).empty());

  const auto given = manifest_with(ordered_json{overlap("ZZZZZZZZ", {"fonts"}), overlap("YYYYYYYY", {"mipmaps"})});
  const auto& list = boost_overlaps(&given);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].project_id, "ZZZZZZZZ");
  EXPECT_EQ(list[1].project_id, "YYYYYYYY");

  for (const ordered_json& wrong : {ordered_json::object(), ordered_json("text")}) {
    const auto m = manifest_with(wrong);
    EXPECT_EQ(&boost_overlaps(&m), builtin);
    // The second call with the same text must not warn again: two texts asked twice make four
    // calls but two warnings.
    EXPECT_EQ(&boost_overlaps(&m), builtin);
  }
  EXPECT_EQ(log.count("the content manifest's entry doesn't read, the bundled copy applies"), 2u);
}

TEST(BoostOverlaps, CommandAnswer) {
  // No manifest source in this process: the built-in list, in its order and key order.
  const ordered_json answer = content_boost_overlaps();
  ASSERT_EQ(answer.size(), 12u);
  // Compared as text, because comparing parsed values by key wouldn't pin the order of the keys in
  // the output.
  EXPECT_EQ(answer[10].dump(),
            R"({"projectId":"Zoz5HQjH","slug":"skip-transitions","title":"Skip Transitions",)"
            R"("features":["loading-screen","title-fade"]})");
}

}  // namespace
}  // namespace varu::content
