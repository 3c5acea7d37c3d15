/*
 * Feeds short JSON texts to the index reader and a hand-made index to the chooser. The reading
 * tests cover defaults and the documents that must be refused; the choosing test runs a table of
 * requests against one shared index whose lists are arranged so that each fallback is reached.
 */
#include "game/java/runtime_index.h"

#include <gtest/gtest.h>

namespace varu::game::java {
namespace {

// The SHA-1 text is repeated in the URL and the version name, so a pick shows which entry it came
// from.
RuntimeEntry entry(std::string sha1) { return {{sha1, "https://x/" + sha1, 1}, {"v-" + sha1}}; }

TEST(ReadRuntimeIndex, DefaultsUnknownKeysAndFailures) {
  // The first entry has no size and no version, and carries an unknown key that must be skipped.
  // An empty list is kept as a component, not dropped.
  auto index = read_runtime_index(R"({
    "linux": {"java-runtime-delta": [{"manifest": {"sha1": "a", "url": "u"}, "availability": {}}],
              "minecraft-java-exe": []},
    "plan9": {"x": [{"manifest": {"sha1": "b", "url": "v", "size": 7}, "version": {"name": "1"}}]}
  })", "https://meta/all.json");
  ASSERT_TRUE(index) << index.error().to_string();
  EXPECT_EQ(index->at("linux").at("java-runtime-delta").at(0), (RuntimeEntry{{"a", "u", 0}, {""}}));
  EXPECT_EQ(index->at("plan9").at("x").at(0).manifest.size, 7u);
  EXPECT_TRUE(index->at("linux").at("minecraft-java-exe").empty());

  // In order: a root that is not an object, text after the end, no manifest, no URL, a repeated
  // field within one record, and an object where a list belongs. Unlike a repeated platform key,
  // the repeated field is an error.
  for (std::string_view bad : {R"([])", R"({} x)", R"({"linux": {"c": [{"version": {}}]}})",
                               R"({"linux": {"c": [{"manifest": {"sha1": "a"}}]}})",
                               R"({"linux": {"c": [{"manifest": {"sha1": "a", "sha1": "b", "url": "u"}}]}})",
                               R"({"linux": {"c": {}}})"}) {
    auto r = read_runtime_index(bad, "https://meta/all.json");
    ASSERT_FALSE(r) << bad;
    ASSERT_TRUE(r.error().is<core::JsonError>());
    EXPECT_EQ(r.error().get<core::JsonError>()->context, "https://meta/all.json");
  }
}

TEST(ComponentJavaMajor, Table) {
  EXPECT_EQ(component_java_major("jre-legacy"), 8u);
  EXPECT_EQ(component_java_major("java-runtime-gamma-snapshot"), 17u);
  EXPECT_EQ(component_java_major("java-runtime-epsilon"), 25u);
  // Other letter case or a trailing space is enough to miss the table.
  EXPECT_EQ(component_java_major("JRE-LEGACY"), std::nullopt);
  EXPECT_EQ(component_java_major("java-runtime-delta "), std::nullopt);
}

TEST(PickRuntimeEntry, FallbackRules) {
  RuntimeIndex index;
  index["linux"]["java-runtime-beta"] = {entry("beta")};
  // The key exists but its list is empty, so the direct lookup fails and the search by major takes
  // over.
  index["linux"]["java-runtime-gamma"] = {};
  index["linux"]["java-runtime-gamma-snapshot"] = {entry("snap")};
  index["linux"]["java-runtime-delta"] = {entry("delta"), entry("delta2")};
  // This entry must stay unused: the request for it goes to "windows-x64", which has no such
  // component.
  index["windows-arm64"]["jre-legacy"] = {entry("arm-legacy")};
  index["windows-x64"]["java-runtime-alpha"] = {entry("x64-alpha")};
  index["mac-os-arm64"]["java-runtime-delta"] = {entry("mac-delta")};
  index["mac-os-arm64"]["java-runtime-gamma"] = {entry("mac-gamma")};
  // Alpha with major 16 finds neither its own name nor another component of that major here, which
  // leaves only the last rule.
  index["only-gamma"]["java-runtime-gamma"] = {entry("g")};

  struct Case {
    std::optional<std::string_view> platform;
    std::string_view component;
    std::uint32_t major;
    std::optional<std::pair<std::string_view, std::string_view>> want;  // platform, component
  };
  const Case cases[] = {
      {"linux", "java-runtime-delta", 21, {{"linux", "java-runtime-delta"}}},
      {"linux", "java-runtime-gamma", 17, {{"linux", "java-runtime-beta"}}},  // empty list: first of major 17
      {"linux", "made-up", 21, {{"linux", "java-runtime-delta"}}},
      {"linux", "made-up", 11, std::nullopt},
      {"windows-arm64", "jre-legacy", 8, std::nullopt},  // only windows-x64 is asked
      {"windows-arm64", "java-runtime-alpha", 16, {{"windows-x64", "java-runtime-alpha"}}},
      {"mac-os-arm64", "java-runtime-delta", 21, {{"mac-os-arm64", "java-runtime-delta"}}},
      {"only-gamma", "java-runtime-alpha", 16, {{"only-gamma", "java-runtime-gamma"}}},
      {"nowhere", "java-runtime-alpha", 16, std::nullopt},
      {std::nullopt, "java-runtime-delta", 21, std::nullopt},
  };
  for (const Case& c : cases) {
    auto pick = pick_runtime_entry(index, c.platform, c.component, c.major);
    // Stops the test on a mismatch, so past the next line both `pick` and `want` hold a value.
    ASSERT_EQ(pick.has_value(), c.want.has_value()) << c.platform.value_or("-") << " " << c.component;
    if (!pick) continue;
    EXPECT_EQ(pick->platform, c.want->first);
    EXPECT_EQ(pick->component, c.want->second);
  }
  // The list holds two entries, and the first one must be taken.
  auto delta = pick_runtime_entry(index, "linux", "java-runtime-delta", 21);
  EXPECT_EQ(delta->manifest.sha1, "delta");
  EXPECT_EQ(delta->version_name, "v-delta");
}

}  // namespace
}  // namespace varu::game::java
