/*
 * Checks the parser and the path builder with tables of coordinate texts: rows that must parse
 * into exact fields, rows that must be refused, and names with the path they must produce.
 */
#include "game/meta/maven.h"

#include <gtest/gtest.h>

namespace varu::game {
namespace {

TEST(MavenCoord, ParsesWellFormedNames) {
  struct Case {
    const char* text;
    MavenCoord want;
  } cases[] = {
      {"net.minecraftforge:forge:1.20.1-47.1.0", {"net.minecraftforge", "forge", "1.20.1-47.1.0", std::nullopt, "jar"}},
      {"g:a:1:universal@zip", {"g", "a", "1", "universal", "zip"}},
      {"a.b:c:1.0@zip", {"a.b", "c", "1.0", std::nullopt, "zip"}},
      // Only the text after the last '@' is the ext; an earlier one stays in the version.
      {"g:a:1@x@zip", {"g", "a", "1@x", std::nullopt, "zip"}},
      {"g:a b:1", {"g", "a b", "1", std::nullopt, "jar"}},
  };
  for (const auto& c : cases) {
    auto got = parse_maven_coord(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(MavenCoord, RefusesMalformedNames) {
  // "a:b" and "a:b:c:d:e" fail on the number of parts, "a:b:c:" on an empty classifier, "a:b:c@"
  // on an empty ext, and "a..b:c:1" only on the later check of group segments.
  for (const char* text : {"a:b", "a:b:c:d:e", "a:b:c:", "a:b:c@", "a..b:c:1", ".a:c:1", "a.:c:1", "a:b:..:x",
                           "a:b:.", "g:a:1@z/ip", "g:a\\b:1", "g:a/b:1", "::1", "a::1", ""}) {
    EXPECT_FALSE(parse_maven_coord(text)) << text;
  }
  // A NUL byte would cut the artifact's path short where it is opened.
  using namespace std::string_literals;
  // The s suffix keeps the full length. As plain C strings these would end at the NUL, and
  // "g:a:1\0" would be read as the well-formed "g:a:1".
  for (const std::string& text : {"g:a\0b:1"s, "g\0:a:1"s, "g:a:1\0"s, "g:a:1:c\0"s, "g:a:1@j\0ar"s}) {
    EXPECT_FALSE(parse_maven_coord(text)) << text.size();
  }
}

TEST(MavenCoord, ArtifactPaths) {
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {"net.minecraftforge:forge:1.20.1-47.2.0:installer", "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar"},
      {"org.lwjgl:lwjgl:3.3.3:natives-linux", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar"},
      {"a.b:c:1.0:natives-linux@zip", "a/b/c/1.0/c-1.0-natives-linux.zip"},
      {"foo:bar:1", "foo/bar/1/bar-1.jar"},
      {"foo:bar.baz:1.2", "foo/bar.baz/1.2/bar.baz-1.2.jar"},
  };
  // The result is dereferenced unchecked, so a name added to this table must be one that parses.
  for (const auto& c : cases) EXPECT_EQ(maven_artifact_path(*parse_maven_coord(c.name)), c.path) << c.name;

  auto coord = coord_with_classifier(*parse_maven_coord("g:a:1:old"), "natives-linux");
  EXPECT_EQ(maven_artifact_path(coord), "g/a/1/a-1-natives-linux.jar");
}

}  // namespace
}  // namespace varu::game
