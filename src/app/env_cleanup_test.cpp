/*
 * Checks the two pure functions of the clean-up with literal input: path_inside on pairs of paths,
 * and appimage_env_changes on small made-up environments with the executable's path passed in. No
 * test reads or alters the real process environment, so the results don't depend on how the test
 * program was started.
 */
#include "app/env_cleanup.h"

#include <gtest/gtest.h>

namespace varu::app {
namespace {

// The table covers the edges: a directory lies inside itself, doubled and trailing slashes don't
// matter, and an empty or relative path is never inside "/a".
TEST(PathInside, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* dir;
    bool inside;
  } cases[] = {
      {"/a/bin", "/a", true},   {"/a", "/a", true},     {"/a/", "/a", true},       {"/ab/bin", "/a", false},
      {"/usr/bin", "/a", false}, {"", "/a", false},     {"/a//lib", "/a/", true},  {"a/bin", "/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_inside(c.path, c.dir), c.inside) << c.path << " in " << c.dir;
}

TEST(AppImageEnv, UntouchedWithoutAppdirOrFromInside) {
  // Without APPDIR, "/a/bin" can't be told from a normal entry. An empty APPDIR counts as unset,
  // and an executable below APPDIR keeps even APPIMAGE.
  EXPECT_TRUE(appimage_env_changes({{"PATH", "/a/bin:/usr/bin"}}, "/usr/bin/x").empty());
  EXPECT_TRUE(appimage_env_changes({{"APPDIR", ""}, {"PATH", "/a/bin"}}, "/usr/bin/x").empty());
  EXPECT_TRUE(appimage_env_changes({{"APPDIR", "/a"}, {"PATH", "/a/bin"}, {"APPIMAGE", "/x.AppImage"}}, "/a/usr/bin/x")
             .empty());
}

TEST(AppImageEnv, DropsForeignEntriesAndVariables) {
  // PATH loses "/a/bin" and, as it is rewritten anyway, its empty entry too. XDG_DATA_DIRS also
  // has an empty entry but nothing below "/a", so it must not be reported.
  const EnvSnapshot env = {
      {"APPDIR", "/a"},          {"APPIMAGE", "/home/u/x.AppImage"}, {"ARGV0", "x"},
      {"OWD", "/home/u"},        {"PATH", "/a/bin::/usr/bin"},       {"LD_LIBRARY_PATH", "/a/lib"},
      {"XDG_DATA_DIRS", "/usr/share::/x"}, {"OTHER", "/ab/bin"},    {"HOME", "/home/u"},
  };
  // Vectors compare element by element, so the order of the changes counts. LD_LIBRARY_PATH had
  // only a foreign entry and is removed, not set to an empty text.
  const std::vector<EnvChange> expected = {
      {"APPDIR", std::nullopt}, {"APPIMAGE", std::nullopt}, {"ARGV0", std::nullopt},
      {"OWD", std::nullopt},    {"PATH", "/usr/bin"},       {"LD_LIBRARY_PATH", std::nullopt},
  };
  EXPECT_EQ(appimage_env_changes(env, "/opt/varu/varu-launcher"), expected);
}

}  // namespace
}  // namespace varu::app
