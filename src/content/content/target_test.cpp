/*
 * Pins how a ContentTarget gets its folders and loader version, and what a retarget keeps: the id
 * and the folders stay, while game version, loader, loader version and Java major are replaced or
 * cleared.
 */
#include "content/content/target.h"

#include <gtest/gtest.h>

namespace varu::content {
namespace {

TEST(ContentTarget, FoldersLoaderVersionAndRetarget) {
  const core::Paths paths{"/data"};
  // A loader version made only of spaces or tabs counts as none, here and in the retarget below.
  ContentTarget a = icon_cache_dir(paths, "one", "1.20.1", game::Loader::Fabric, std::string("  "));
  const ContentTarget b = icon_cache_dir(paths, "two", "1.21", game::Loader::Quilt, std::string("0.26.0"));
  EXPECT_EQ(a.game_dir, "/data/instances/one/minecraft");
  EXPECT_EQ(a.meta_dir, "/data/instances/one/.varu");
  EXPECT_FALSE(a.loader_version);
  EXPECT_EQ(b.loader_version, "0.26.0");
  EXPECT_EQ(a.icons_dir, b.icons_dir);
  EXPECT_EQ(a.cache_dir, b.cache_dir);
  EXPECT_EQ(a.icons_dir, "/data/cache/icons");
  EXPECT_EQ(declaration_cache_dir(a), "/data/cache/mod-decls");

  // Set so that the retarget has a value to drop; without it the check below would prove nothing.
  a.java_major = 21;
  const ContentTarget r = retarget_content_target(a, "1.21.1", game::Loader::NeoForge, std::string(" \t"));
  EXPECT_EQ(r.game_version, "1.21.1");
  EXPECT_EQ(r.loader, game::Loader::NeoForge);
  EXPECT_FALSE(r.loader_version);
  EXPECT_FALSE(r.java_major);
  EXPECT_EQ(r.id, a.id);
  EXPECT_EQ(r.game_dir, a.game_dir);
  EXPECT_EQ(r.meta_dir, a.meta_dir);
  EXPECT_EQ(r.icons_dir, a.icons_dir);
  EXPECT_EQ(r.cache_dir, a.cache_dir);
  EXPECT_EQ(retarget_content_target(a, "1.21", game::Loader::Forge, std::string("51.0.1")).loader_version, "51.0.1");
}

}  // namespace
}  // namespace varu::content
