/*
 * Tests the protocol table, the version patterns and labels, the jar reader and the lookup that
 * combines them. The jar tests write small archives into a temporary directory, and the last test
 * walks one state through table, jar and cache in that order.
 */
#include "game/meta/protocol.h"

#include <gtest/gtest.h>

#include "game/meta/state_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {
namespace fs = std::filesystem;

TEST(KnownProtocols, TableShape) {
  auto rows = known_protocols();
  // The row count is pinned, so a new table row needs a change here, and a new first row also
  // needs both newest constants updated.
  ASSERT_EQ(rows.size(), 85u);
  EXPECT_EQ(rows.front().version, kNewestKnownVersion);
  EXPECT_EQ(rows.front().protocol, kNewestKnownProtocol);
  EXPECT_EQ(known_protocol_of("1.20.1"), 763);
  EXPECT_EQ(known_protocol_of("1.7.2"), 4);
  EXPECT_EQ(known_protocol_of("1.7.1"), std::nullopt);
  // protocol_versions_label skips a row whose name doesn't parse, so a bad name would otherwise go
  // unnoticed.
  for (const auto& row : rows) EXPECT_TRUE(parse_version_pattern(row.version)) << row.version;
}

// Rows differ in where the label comes from: the text alone, the protocol alone, or both. For
// "Server 1.9.4" with 107 the table's "1.9" has the bounds {1, 9, 0} and {1, 9, max}, which
// enclose 1.9.4 on both sides, so it supplies low and high and the label is "1.9".
TEST(ProtocolVersionsLabel, Table) {
  using O = std::optional<std::string>;
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::int32_t> protocol;
    O want;
  } cases[] = {
      {"Server 1.20.4", 765, "1.20.4"},
      {"Proxy 3.3.0-SNAPSHOT", 767, "1.21.1"},
      {"Proxy 1.8.x-1.21.x", 47, "1.8 - 1.21"},
      {"Proxy 1.8.x-1.21.x", 767, "1.8 - 1.21"},
      {"1.8-1.20.4", 766, "1.8 - 1.20.6"},
      {"1.20.4", 47, "1.20.4"},
      {std::nullopt, 779, "26.4.1"},
      {std::nullopt, 4, "1.7.5"},
      {std::nullopt, 999, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"Server 1.20.4+", std::nullopt, "1.20.4+"},
      {"1.21.4 1.21.5", std::nullopt, "1.21.4 - 1.21.5"},
      {"1.8.8, 1.12.2, 1.16.5", std::nullopt, "1.8.8 - 1.16.5"},
      {"Server 1.9.4", 107, "1.9"},
      {"1.21 1.21.0", std::nullopt, "1.21"},
      {"1.21.4+ 1.21.4", std::nullopt, "1.21.4"},
      {"...1.20.1...", std::nullopt, "1.20.1"},
      {"v1.20.4", std::nullopt, "1.20.4"},
      {"+1.20", std::nullopt, "1.20"},
      {"1.020.4", std::nullopt, "1.20.4"},
      {"1.20.X", std::nullopt, "1.20"},
      {"26.x", std::nullopt, "26.x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(protocol_versions_label(c.text, c.protocol), c.want) << (c.text ? *c.text : "<none>");
}

TEST(VersionPattern, RefusesNonVersions) {
  // "1.31" and "41.0" lie just above the limits 30 and 40, "1" has too few parts, and "1.20.x.x"
  // has too many.
  for (const char* text : {"1.31", "41.0", "1.x", "1.20.x.x", "1.x.5", "1", "1.20.4++", "2.0", "3.3.0", "1..2", "1.-1"})
    EXPECT_FALSE(parse_version_pattern(text)) << text;
  for (const char* text : {"1.30.1", "26.1", "24.0", "40.x"}) EXPECT_TRUE(parse_version_pattern(text)) << text;
}

// A null entry gives a jar without "version.json". The helper returns a value, which rules out
// ASSERT_TRUE, so a failed write is recorded and the test goes on.
std::filesystem::path make_jar(const varu::testing::TempDir& dir, const char* name, const std::string* entry) {
  std::map<std::string, std::string> entries{{"a.class", "x"}};
  if (entry) entries["version.json"] = *entry;
  auto path = dir / name;
  EXPECT_TRUE(testing::write_jar(path, entries));
  return path;
}

// 2147483648 is one more than a 32-bit signed integer holds. The padded row is valid JSON, so its
// size alone makes it fail.
TEST(JarProtocolVersion, ReadsTheEntry) {
  varu::testing::TempDir dir;
  struct Case {
    std::optional<std::string> entry;
    std::optional<std::int32_t> want;
  } cases[] = {
      {R"({"id":"1.21","protocol_version":767})", 767},
      {R"({"protocol_version":1.5})", std::nullopt},
      {R"({"protocol_version":"779"})", std::nullopt},
      {R"({"protocol_version":2147483648})", std::nullopt},
      {R"({"protocol_version":-5})", -5},
      {R"({"id":"x"})", std::nullopt},
      {"not json", std::nullopt},
      {R"({"protocol_version":780}  )" + std::string(70000, ' '), std::nullopt},  // beyond the size cap
      {std::nullopt, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each row gets its own file, so no row can read a jar left by an earlier one.
    std::string name = "jar" + std::to_string(n++) + ".jar";
    auto jar = make_jar(dir, name.c_str(), c.entry ? &*c.entry : nullptr);
    EXPECT_EQ(jar_protocol_version(jar), c.want) << name;
  }
  EXPECT_EQ(jar_protocol_version(dir / "missing.jar"), std::nullopt);
  EXPECT_EQ(jar_protocol_version(dir.write("plain.jar", "not a zip")), std::nullopt);
}

}  // namespace
}  // namespace varu::game

namespace varu::game {
namespace {

// The steps depend on their order: the table must answer before any jar exists, and the jar's
// number must be cached before the jar is removed.
TEST(ProtocolTableFromManifest, CacheJarThenTable) {
  varu::testing::TempDir dir;
  testing::TestState state(dir.path());
  EXPECT_EQ(protocol_table_from_manifest(state, "1.20.1"), 763);
  EXPECT_EQ(state.protocol_cache().get("1.20.1"), std::nullopt);  // table answers are not cached
  EXPECT_EQ(protocol_table_from_manifest(state, "nope"), std::nullopt);

  // 780 differs from the table's 763, so the result shows which source answered.
  ASSERT_TRUE(testing::write_jar(state.paths().version_jar_path("1.20.1"), {{"version.json", R"({"protocol_version":780})"}}));
  EXPECT_EQ(protocol_table_from_manifest(state, "1.20.1"), 780);
  EXPECT_EQ(state.protocol_cache().get("1.20.1"), 780);
  fs::remove(state.paths().version_jar_path("1.20.1"));
  EXPECT_EQ(protocol_table_from_manifest(state, "1.20.1"), 780);  // kept for the life of the state
}

}  // namespace
}  // namespace varu::game
