// Project search: the front end's search form to one GET on Modrinth's
// search, each hit reshaped for display, whole pages kept for a minute.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "content/modrinth/client.h"
#include "content/modrinth/search_types.h"
#include "core/json/record.h"

namespace varu::content {

// One hit as Modrinth sends it.
struct SearchHit {
  std::string project_id;
  std::string project_type;
  std::vector<std::string> all_project_types;
  std::string slug;
  std::string title;
  std::string description;
  std::string author;
  std::vector<std::string> categories;
  std::vector<std::string> display_categories;
  std::vector<std::string> versions;
  std::vector<std::string> gallery;
  std::string date_modified;
  std::optional<std::string> icon_url;
  std::optional<std::string> featured_gallery;
  std::optional<std::string> latest_version;
  std::optional<std::uint32_t> color;
  std::uint64_t downloads = 0;
  std::uint64_t follows = 0;
};

struct SearchResults {
  std::vector<SearchHit> hits;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  std::uint64_t total_hits = 0;
};

// A page of results for the query: from `search_cache` when fresh, else
// from Modrinth. A 404 is NotFound "Modrinth's search".
core::Result<SearchPage> modrinth_search(ModrinthClient& client, const SearchQuery& query,
                                         const Cancel& cancel = {});

// The request's query pairs: query (trimmed, when not empty), facets, index,
// offset, limit (bounded to 1..100).
std::vector<std::pair<std::string, std::string>> modrinth_search_params(const SearchQuery& query);
// The facet groups: every group must match, any text of a group may.
std::vector<std::vector<std::string>> modrinth_search_facets(const SearchQuery& query);
// A game version name in Modrinth's form: " Pre-Release " becomes "-pre",
// then every space "-" ("1.21 Pre-Release 3" is "1.21-pre3").
std::string modrinth_game_version(std::string_view name);
// The hit as the front end shows it, `requested` the kind searched for.
SearchHitView search_hit_view(const SearchHit& hit, SearchProjectType requested);

// The cache key: the query as compact JSON, absent fields left out.
std::string search_cache_key(const SearchQuery& query);

// The form as the front end sends it ("missing field `projectType`" when
// it has none).
core::json::Read<SearchQuery> read_search_query(const core::json::Value& v);
nlohmann::ordered_json search_page_json(const SearchPage& page);

}  // namespace varu::content
