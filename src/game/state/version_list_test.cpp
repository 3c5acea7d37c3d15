/*
 * Checks the version list on a game whose options supply a fixed manifest, then on one with
 * default options.
 */
#include "game/state/version_list.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/command_error.h"

namespace varu::game {
namespace {

TEST(VersionList, EntriesInManifestOrderWithThreeKeys) {
  VersionManifest m;
  m.versions.push_back({"24w01a", "snapshot", "u", "t", "2024-01-03T00:00:00+00:00", "s", 1});
  // An entry with empty texts must still be listed, in its place and with all three keys.
  m.versions.push_back({"", "", "", "", "", "", std::nullopt});
  m.versions.push_back({"rd-132211", "old_alpha", "u", "t", "2009-05-13T20:11:00+00:00", "s", 0});
  GameOptions options;
  options.fetch_version_manifest = [m] { return core::Result<VersionManifest>(m); };
  auto game = Game::create(std::move(options));
  auto list = versions_list(*game);
  ASSERT_TRUE(list);
  // Comparing the dumped text pins the order of entries and keys as well as the values.
  EXPECT_EQ(list->dump(),
            R"([{"id":"24w01a","type":"snapshot","releaseTime":"2024-01-03T00:00:00+00:00"},)"
            R"({"id":"","type":"","releaseTime":""},)"
            R"({"id":"rd-132211","type":"old_alpha","releaseTime":"2009-05-13T20:11:00+00:00"}])");

  // Without a supplied fetch function the call must return an error, not an empty list.
  auto offline = Game::create(GameOptions{});
  auto failed = versions_list(*offline);
  ASSERT_FALSE(failed);
  EXPECT_EQ(core::error_code(failed.error()), "not_found");
}

}  // namespace
}  // namespace varu::game
