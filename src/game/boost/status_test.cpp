/*
 * Checks the boost status in both directions: JSON text goes through parse_status, or through
 * read_status when it sits in a file, and a BoostStatus goes through status_json to become JSON
 * again. The reading cases cover a full document, a table of accepted and refused shapes, and a
 * file that is absent and then written. The writing cases compare exact text, so member order and
 * left-out members matter, and the last one parses its own output and expects the value it began
 * with.
 */
#include "game/boost/status.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "core/json/sample_file_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::game::boost {
namespace {

TEST(BoostStatusRead, ReadsTheAgentsLayout) {
  const std::string text =
      "{\n"
      "  \"version\": \"0123456789ab\",\n"
      "  \"mc\": \"26.1\",\n"
      "  \"look\": \"varu\",\n"
      "  \"claims\": [\"loading-screen\", \"fonts\"],\n"
      "  \"patches\": [\n"
      "    {\"id\": \"loading-screen.close-at-once\", \"feature\": \"loading-screen\", \"state\": \"applied\"},\n"
      "    {\"id\": \"fonts.prepare\", \"feature\": \"fonts\", \"state\": \"skipped\", \"reason\": \"x is changed by "
      "a.B\", \"mod\": \"Puzzle\", \"mixin\": \"a.B\", \"jar\": \"puzzle.jar\"}\n"
      "  ]\n"
      "}\n";
  auto s = parse_status(text);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->version, "0123456789ab");
  EXPECT_EQ(s->mc, "26.1");
  EXPECT_EQ(s->look, "varu");
  EXPECT_EQ(s->claims, (std::vector<std::string>{"loading-screen", "fonts"}));
  // Stops the test on a wrong count, because the lines below index elements 0 and 1 directly.
  ASSERT_EQ(s->patches.size(), 2u);
  // The four empty braces are reason, mod, mixin and jar: members the JSON leaves out must read as
  // empty optionals.
  EXPECT_EQ(s->patches[0], (BoostPatch{"loading-screen.close-at-once", "loading-screen", "applied", {}, {}, {}, {}}));
  EXPECT_EQ(s->patches[1].jar, "puzzle.jar");
  EXPECT_EQ(s->patches[1].mod, "Puzzle");
}

TEST(BoostStatusRead, DefaultsAndRefusals) {
  struct Case {
    const char* text;
    bool readable;
  };
  // Accepted: unknown members, an unfamiliar state, null for an optional member, and an array that
  // gives the five members by position. Refused: a patch without id or state, a repeated key, a
  // wrong type, a second value after the first, and text that is cut off or empty.
  const Case cases[] = {
      {R"({"patches": []})", true},
      {R"({"mc": "26.1", "unknown": 1})", true},
      {R"({})", true},
      {R"(["v", "26.1", "neutral", [], []])", true},
      {R"({"patches": [{"id": "a", "feature": "b", "state": "off", "reason": null, "mod": null}]})", true},
      {R"({"patches": [{"id": "a", "feature": "b", "state": "weird", "extra": [1]}]})", true},
      {R"({"patches": [{"id": "a", "feature": "b"}]})", false},
      {R"({"patches": [{"feature": "b", "state": "off"}]})", false},
      {R"({"mc": "26.1", "mc": "26.2"})", false},
      {R"({"mc": 26})", false},
      {R"({"claims": "fonts"})", false},
      {R"({"patches": [{"id": "a", "feature": "b", "state": "off", "reason": 3}]})", false},
      {R"({"mc": "26.1"} {"mc": "26.2"})", false},
      {R"({"mc": "26.1")", false},
      {"", false},
      {R"(null)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_status(c.text).has_value(), c.readable) << c.text;
  }
  auto s = parse_status(R"({"mc": "26.1", "unknown": 1})");
  ASSERT_TRUE(s);
  // Only mc was given, so the other members keep their empty defaults and the unknown one leaves
  // no trace.
  EXPECT_EQ(*s, (BoostStatus{"", "26.1", "", {}, {}}));
}

TEST(BoostStatusRead, MissingFileIsNoStatus) {
  testing::TempDir dir;
  EXPECT_FALSE(read_status(status_path(dir.path())));
  // An output stream creates no directories, so without this one the write below would fail
  // silently and the second read would find nothing.
  std::filesystem::create_directories(dir.path() / "logs");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(status_path(dir.path())) << R"({"mc": "26.1"})";
  auto s = read_status(status_path(dir.path()));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mc, "26.1");
}

TEST(BoostStatusJson, KeysInOrderAndAbsentOnesLeftOut) {
  // The first patch lacks mod, mixin and jar, the second only jar; the expected text has no null
  // in their place.
  BoostStatus s{"v", "26.1", "neutral", {"fonts"},
                {{"a", "fonts", "skipped", "not tried", {}, {}, {}}, {"b", "fonts", "skipped", "r", "M", "x.Y", {}}}};
  EXPECT_EQ(status_json(s).dump(),
            R"({"version":"v","mc":"26.1","look":"neutral","claims":["fonts"],"patches":[)"
            R"({"id":"a","feature":"fonts","state":"skipped","reason":"not tried"},)"
            R"({"id":"b","feature":"fonts","state":"skipped","reason":"r","mod":"M","mixin":"x.Y"}]})");
}

}  // namespace
}  // namespace varu::game::boost

namespace varu::game::boost {
namespace {

// The status as the page gets it held to the committed bytes, and read back
// from them: patches with every member and with none of the optional ones.
TEST(BoostStatusJson, WritesTheCommittedBytesAndReadsThemBack) {
  const BoostStatus status{"1.4.0",
                           "1.21.1",
                           "varu",
                           {"fonts", "entity_culling"},
                           {{"fonts-1", "fonts", "applied", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                            {"cull-2", "entity_culling", "skipped", "another mod does it", "entityculling",
                             "dev.tr7zw.Culling", "mods/entityculling.jar"}}};
  const std::string text = status_json(status).dump(2);
  // The sample is compared with the two-space indented dump, so a change of indent or member order
  // fails here as well as a change of value.
  EXPECT_EQ(core::json::testing::committed_sample("src/game/boost/testdata/boost_status.json", text), text);
  EXPECT_EQ(parse_status(text), status);
}

}  // namespace
}  // namespace varu::game::boost
