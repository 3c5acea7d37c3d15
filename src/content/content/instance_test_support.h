// Test support: instance "i" of 1.20.1 in a data folder of its own, as the
// content code sees it (its content target), and the paths tests look at.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "content/content/index.h"
#include "content/content/target.h"
#include "core/util/paths.h"
#include "game/loader.h"
#include "tests/support/temp_dir.h"

namespace varu::content::testing {

struct TestInstance {
  explicit TestInstance(game::Loader loader = game::Loader::Fabric,
                        std::optional<std::string> loader_version = std::nullopt)
      : target(icon_cache_dir(core::Paths{dir.path()}, "i", "1.20.1", loader, std::move(loader_version))) {}

  varu::testing::TempDir dir;
  ContentTarget target;

  // A path below the game folder.
  std::filesystem::path path(const std::string& rel) const { return target.game_dir / rel; }
  std::filesystem::path mods() const { return target.game_dir / "mods"; }
  std::filesystem::path index() const { return content_index_path(target.meta_dir); }
};

}  // namespace varu::content::testing
