/*
 * Runs both lookups over one table, so each row shows what the game version adds to the plain
 * answer.
 */
#include "content/util/accepted_loaders.h"

#include <gtest/gtest.h>

namespace varu::content {
namespace {

using game::Loader;
using Names = std::vector<std::string>;

TEST(AcceptedLoaders, ByLoaderAndGameVersion) {
  struct Case {
    Loader loader;
    const char* game_version;
    Names plain, for_game;
  };
  // The Vanilla, Fabric and Forge rows use 1.20.1 as well, to show that the version alone adds
  // nothing. The 1.20.2 row shows that a later NeoForge version doesn't either.
  const Case cases[] = {
      {Loader::Vanilla, "1.20.1", {}, {}},
      {Loader::Fabric, "1.20.1", {"fabric"}, {"fabric"}},
      {Loader::Quilt, "1.21", {"quilt", "fabric"}, {"quilt", "fabric"}},
      {Loader::NeoForge, "1.20.1", {"neoforge"}, {"neoforge", "forge"}},
      {Loader::NeoForge, "1.20.1 ", {"neoforge"}, {"neoforge"}},  // exact text only
      {Loader::NeoForge, "1.20.2", {"neoforge"}, {"neoforge"}},
      {Loader::Forge, "1.20.1", {"forge"}, {"forge"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accepted_loaders(c.loader), c.plain) << game::loader_name(c.loader);
    EXPECT_EQ(accepted_loaders_for_game(c.loader, c.game_version), c.for_game)
        << game::loader_name(c.loader) << " " << c.game_version;
  }
}

}  // namespace
}  // namespace varu::content
