// The search form the front end sends and the page it gets back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/instance/instance_config.h"

namespace varu::content {

enum class SearchProjectType : std::uint8_t { Mod, Modpack, ResourcePack, Shader, Datapack };
enum class SearchSort : std::uint8_t { Relevance, Downloads, Follows, Newest, Updated };
enum class SearchEnvironment : std::uint8_t { Client, Server };

struct SearchQuery {
  std::string query;
  SearchProjectType project_type = SearchProjectType::Mod;
  std::optional<std::string> game_version;
  std::optional<game::Loader> loader;
  std::optional<std::vector<std::string>> categories;
  std::optional<SearchEnvironment> environment;
  std::optional<bool> open_source;
  SearchSort sort = SearchSort::Relevance;
  std::uint32_t offset = 0;
  std::uint32_t limit = 20;
};

// One hit as the front end receives it.
struct SearchHitView {
  std::string id;
  std::string slug;
  SearchProjectType project_type = SearchProjectType::Mod;
  std::string title;
  std::string description;
  std::string author;
  std::optional<std::string> icon_url;
  std::optional<std::string> featured_image_url;
  std::optional<std::uint32_t> color;
  std::uint64_t downloads = 0;
  std::uint64_t follows = 0;
  std::vector<std::string> categories;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::string date_modified;
  bool operator==(const SearchHitView&) const = default;
};

// One page of results; `offset` and `limit` as Modrinth answered them.
struct SearchPage {
  std::vector<SearchHitView> hits;
  std::uint64_t total = 0;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  bool operator==(const SearchPage&) const = default;
};

}  // namespace varu::content
