#include "online/catalogue/builtin.h"

#include <string_view>

namespace varu::online {

namespace {

std::string_view builtin_catalogue_text() {
  return R"({
  "games": [
    {
      "id": "skyways",
      "name": "Skyways",
      "tagline": "Race gliders between floating islands.",
      "address": "skyways.play.varulauncher.com",
      "accent": "#3fa9f5",
      "websiteUrl": "https://varulauncher.com/games/skyways",
      "tags": ["racing", "elytra"],
      "gameVersion": "1.21.1",
      "addressVerified": true
    },
    {
      "id": "deepcraft",
      "name": "Deepcraft",
      "tagline": "Dig down together, and bring the ore back up.",
      "address": "deepcraft.play.varulauncher.com",
      "accent": "#c26a2b",
      "websiteUrl": "https://varulauncher.com/games/deepcraft",
      "tags": ["survival", "co-op", "mining"],
      "gameVersion": "1.21.1"
    },
    {
      "id": "hearthvale",
      "name": "Hearthvale",
      "tagline": "A quiet town to build, farm and trade in.",
      "address": "hearthvale.play.varulauncher.com",
      "accent": "#5bb85d",
      "websiteUrl": "https://varulauncher.com/games/hearthvale",
      "tags": ["building", "economy"],
      "gameVersion": "1.20.1",
      "addressVerified": true
    },
    {
      "id": "starfall",
      "name": "Starfall",
      "tagline": "Team battles on a map that falls apart.",
      "address": "",
      "accent": "#8e5cf0",
      "websiteUrl": "https://varulauncher.com/games/starfall",
      "tags": ["pvp", "teams"],
      "gameVersion": "1.21.1",
      "comingSoon": true
    }
  ],
  "news": []
})";
}

}  // namespace

const std::optional<core::json::Document>& builtin_catalogue() {
  static const std::optional<core::json::Document> parsed = []() -> std::optional<core::json::Document> {
    auto doc = core::json::Document::parse(builtin_catalogue_text());
    if (!doc) return std::nullopt;
    return std::move(*doc);
  }();
  return parsed;
}

}  // namespace varu::online
