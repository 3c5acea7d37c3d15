/*
 * Lays out files and links in a temporary folder, then runs one table of paths against a scope
 * whose variable is the real data folder, and again with a link to that folder. Each case compares
 * allows() with the expected answer, so expansion, matching and link handling are covered
 * together.
 */
#include "desktop/asset_scope.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace varu::desktop {
namespace {

TEST(AssetScope, AllowsOnlyListedFilesAndNoWayOut) {
  testing::TempDir tmp;
  const auto data = tmp / "data";
  tmp.write("data/instances/a/icon.png", "i");
  tmp.write("data/instances/a/instance.json", "{}");
  tmp.write("data/instances/a/minecraft/screenshots/s.png", "s");
  tmp.write("data/instances/a/minecraft/saves/w/icon.png", "w");
  tmp.write("data/cache/icons/x/y.png", "c");
  tmp.write("secret.txt", "secret");
  std::filesystem::create_directories(data / "instances/b");
  // This path's text matches the icon pattern but resolves to secret.txt, so only the second
  // match, against the real path, can refuse it.
  std::filesystem::create_symlink(tmp / "secret.txt", data / "instances/b/icon.png");
  // A link that stays inside the scope is fine.
  std::filesystem::create_directories(data / "instances/c");
  std::filesystem::create_symlink(data / "instances/a/icon.png", data / "instances/c/icon.png");
  // The data folder itself reached through a link still matches.
  std::filesystem::create_symlink(data, tmp / "alias");

  // With the alias as root, a request's own text matches the pattern made from the link, and its
  // real path the one made from the folder behind it. The true cases hold only if expand() adds
  // both.
  for (const auto& root : {data, tmp / "alias"}) {
    AssetScope scope({"$APPDATA/instances/*/icon.png", "$APPDATA/instances/*/minecraft/screenshots/*",
                      "$APPDATA/instances/*/minecraft/saves/*/icon.png", "$APPDATA/cache/icons/**"});
    scope.expand("APPDATA", root);
    struct Case {
      std::filesystem::path path;
      bool allowed;
    };
    const Case cases[] = {
        {root / "instances/a/icon.png", true},
        {root / "instances/a/minecraft/screenshots/s.png", true},
        {root / "instances/a/minecraft/saves/w/icon.png", true},
        {root / "cache/icons/x/y.png", true},
        {root / "instances/c/icon.png", true},
        {root / "instances/a/instance.json", false},
        {root / "instances/b/icon.png", false},                 // leads out through a link
        {root / "instances/a/../a/icon.png", false},            // dot segments refused outright
        {root / "instances/a/./icon.png", false},
        {root / "instances/missing/icon.png", false},           // nothing to serve
        {"instances/a/icon.png", false},                        // relative
        {tmp / "secret.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path;
  }
}

}  // namespace
}  // namespace varu::desktop
