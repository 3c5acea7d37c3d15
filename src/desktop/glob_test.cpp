#include "desktop/glob.h"

#include <string>

#include <gtest/gtest.h>

namespace varu::desktop {
namespace {

TEST(Glob, MatchesPathAndTextPatterns) {
  struct Case {
    const char* pattern;
    const char* input;
    GlobMode mode;
    bool match;
  };
  const Case cases[] = {
      {"/d/instances/*/icon.png", "/d/instances/a/icon.png", GlobMode::Path, true},
      {"/d/instances/*/icon.png", "/d/instances/a/b/icon.png", GlobMode::Path, false},
      {"/d/instances/*/icon.png", "/d/instances//icon.png", GlobMode::Path, true},
      {"/d/instances/*/minecraft/screenshots/*", "/d/instances/a/minecraft/screenshots/x.png", GlobMode::Path, true},
      {"/d/instances/*/minecraft/screenshots/*", "/d/instances/a/minecraft/screenshots/sub/x.png", GlobMode::Path,
       false},
      {"/d/cache/icons/**", "/d/cache/icons/a/b/c.png", GlobMode::Path, true},
      {"/d/cache/icons/**", "/d/cache/iconsX", GlobMode::Path, false},
      {"/d/a?c", "/d/abc", GlobMode::Path, true},
      {"/d/a?c", "/d/a/c", GlobMode::Path, false},
      {"https://*", "https://example.com/a/b?c", GlobMode::Text, true},
      {"https://*", "http://example.com", GlobMode::Text, false},
      {"mailto:*", "mailto:a@b.c", GlobMode::Text, true},
      {"mailto:*", "file:///etc/passwd", GlobMode::Text, false},
      {"", "", GlobMode::Path, true},
      {"*", "", GlobMode::Path, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.input, c.mode), c.match) << c.pattern << " vs " << c.input;
}

TEST(Glob, StaysFastOnHostileInput) {
  const std::string pattern = "/a*a*a*a*a*a*a*a*a*b";
  const std::string input = "/" + std::string(20000, 'a');
  EXPECT_FALSE(glob_match(pattern, input, GlobMode::Path));
}

}  // namespace
}  // namespace varu::desktop
