/*
 * Holds the exact lookup to lowercase names and the loose one to its trimming, its case folding
 * and its vanilla default for blank text.
 */
#include "game/loader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace varu::game {
namespace {

TEST(Loader, NamesExactAndLoose) {
  EXPECT_EQ(loader_from_name("Forge"), std::nullopt);
  const std::pair<std::string, std::optional<Loader>> loose[] = {
      {"", Loader::Vanilla},        {"  ", Loader::Vanilla},       {"Minecraft", Loader::Vanilla},
      {"VANILLA", Loader::Vanilla}, {" Forge ", Loader::Forge},    {"NeoForge", Loader::NeoForge},
      {"quilt", Loader::Quilt},     {"fabric", Loader::Fabric},    {"liteloader", std::nullopt},
  };
  // The streamed name tells which row of the table failed.
  for (const auto& [name, want] : loose) EXPECT_EQ(loader_from_name_loose(name), want) << name;
}

}  // namespace
}  // namespace varu::game
