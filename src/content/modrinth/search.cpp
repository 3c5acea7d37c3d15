/*
 * Turns the front end's search form into one Modrinth search request and reshapes the answer into
 * a page for display. modrinth_search drives it: the query's JSON is looked up in the client's
 * cache, a miss builds the facet groups and URL pairs, and the parsed hits become display hits
 * before the page is cached and returned. One table of query rows both reads the form and writes
 * the cache key, so the two agree on names and order. The project type and sort names serve the
 * request as well as the JSON.
 */
#include "content/modrinth/search.h"

#include <nlohmann/json.hpp>

#include <array>

#include "content/util/accepted_loaders.h"
#include "content/modrinth/views.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/security/text_rules.h"
#include "core/util/blank.h"
#include "game/loader.h"

namespace varu::content {

namespace json = core::json;
using ordered_json = nlohmann::ordered_json;

namespace {

// In the order of SearchProjectType, whose value is the index: ResourcePack is 2, so
// "resourcepack". A new enumerator needs its name at the same position, or
// search_project_type_name picks a wrong entry.
constexpr std::array<std::string_view, 5> kProjectTypes{"mod", "modpack", "resourcepack", "shader", "datapack"};
// In the order of SearchSort: Updated is 4, so "updated".
constexpr std::array<std::string_view, 5> kSorts{"relevance", "downloads", "follows", "newest", "updated"};
constexpr std::array<std::string_view, 2> kEnvironments{"client", "server"};

// Modrinth lists a hit's loaders among its categories; these names tell
// them apart.
constexpr std::array<std::string_view, 29> kModrinthLoaders{
    "babric", "bta-babric", "bukkit",   "bungeecord", "canvas",  "datapack",   "fabric",
    "folia",  "forge",      "geyser",   "iris",       "java-agent", "legacy-fabric", "liteloader",
    "minecraft", "modloader", "neoforge", "nilloader", "optifine", "ornithe", "paper",
    "purpur", "quilt",      "rift",     "spigot",     "sponge",  "vanilla",    "velocity",
    "waterfall"};

// An exact, case-sensitive match. A loader that the list lacks counts as an ordinary category in
// search_hit_view, so it shows among the categories and not the loaders.
bool modrinth_loader(std::string_view name) {
  return std::find(kModrinthLoaders.begin(), kModrinthLoaders.end(), name) != kModrinthLoaders.end();
}

// Returns an owning string, so the result does not depend on the lifetime of the text passed in.
std::string trimmed(std::string_view s) { return std::string(core::security::trim_unicode(s)); }

// Each row binds a JSON name to a member of `h`, which the read fills in place. A value of the
// wrong form, such as a null title or a color of -1, fails the whole hit.
json::Read<SearchHit> read_hit(const json::Value& v) {
  SearchHit h;
  VARU_TRY_VOID(json::read_record(v, {.name = "SearchHit"}, {
      json::field("project_id", h.project_id),
      json::field("project_type", h.project_type),
      list_field("all_project_types", h.all_project_types),
      json::field("slug", h.slug),
      json::field("title", h.title),
      json::field("description", h.description),
      json::field("author", h.author),
      list_field("categories", h.categories),
      list_field("display_categories", h.display_categories),
      list_field("versions", h.versions),
      list_field("gallery", h.gallery),
      json::field("date_modified", h.date_modified),
      json::field("icon_url", h.icon_url),
      json::field("featured_gallery", h.featured_gallery),
      json::field("latest_version", h.latest_version),
      json::field("color", h.color),
      json::field("downloads", h.downloads),
      json::field("follows", h.follows),
  }));
  return h;
}

// Other has no search type, so it yields nullopt and search_hit_view keeps the requested type.
// With no default label, the compiler can warn when ContentKind gains a value.
std::optional<SearchProjectType> search_type_of(ContentKind k) {
  switch (k) {
    case ContentKind::Mod: return SearchProjectType::Mod;
    case ContentKind::Modpack: return SearchProjectType::Modpack;
    case ContentKind::ResourcePack: return SearchProjectType::ResourcePack;
    case ContentKind::Shader: return SearchProjectType::Shader;
    case ContentKind::Datapack: return SearchProjectType::Datapack;
    case ContentKind::Other: break;
  }
  return std::nullopt;
}

// The query as the front end sends it and as the page cache keys it: absent
// filters left out.
template <class Self>
json::FieldsFor<Self> search_query_fields(Self& q) {
  namespace rows = json::rows;
  // Rows over a mutable query read into it; over a const one they write. Their order is the key
  // order in the cache key. projectType must be present, while an absent sort leaves the default,
  // relevance.
  return {
      rows::field("query", q.query),
      rows::variant("projectType", q.project_type, kProjectTypes, rows::Need::Required),
      rows::field("gameVersion", q.game_version),
      rows::variant("loader", q.loader, game::kLoaderNames),
      rows::field("categories", q.categories),
      rows::variant("environment", q.environment, kEnvironments),
      rows::field("openSource", q.open_source),
      rows::variant("sort", q.sort, kSorts, rows::Need::Optional),
      rows::field("offset", q.offset),
      rows::field("limit", q.limit),
  };
}

// The enumerator's value is the index with no range check, so `t` must be a declared enumerator.
std::string_view search_project_type_name(SearchProjectType t) { return kProjectTypes[static_cast<std::size_t>(t)]; }

std::string_view search_sort_name(SearchSort s) { return kSorts[static_cast<std::size_t>(s)]; }

// Passed to modrinth_send as the parser for the answer's body. `hits` has a custom row so that
// null can stand for an empty list and a failing element can report its position.
core::Result<SearchResults> parse_search_results(std::string_view body, std::string_view context) {
  return json::read_document(body, context, [](const json::Value& v) -> json::Read<SearchResults> {
    SearchResults r;
    std::vector<SearchHit>* hits = &r.hits;
    VARU_TRY_VOID(json::read_record(v, {.name = "SearchResults"}, {
        json::custom("hits",
                     [hits](const json::Value& h) -> json::ReadStatus {
                       hits->clear();
                       // Null means no hits, and the other fields are still read: {"hits": null,
                       // "total_hits": 7} gives an empty list with a total of 7.
                       if (h.is_null()) return {};
                       auto list = h.array();
                       if (!list) return std::unexpected(std::move(list).error());
                       for (const auto& el : *list) {
                         auto hit = read_hit(el);
                         // Each earlier element added exactly one hit, so the size is this
                         // element's index: after two good hits, a bad third reports 2. One bad
                         // hit fails the whole answer.
                         if (!hit) return std::unexpected(std::move(hit.error().in_element(hits->size())));
                         hits->push_back(std::move(*hit));
                       }
                       return {};
                     }),
        json::field("offset", r.offset),
        json::field("limit", r.limit),
        json::field("total_hits", r.total_hits),
    }));
    return r;
  });
}

}  // namespace

std::string modrinth_game_version(std::string_view name) {
  // The spaces on both sides belong to the marker, so they go with it and leave no stray hyphen
  // around "-pre".
  static constexpr std::string_view kPre = " Pre-Release ";
  std::string out;
  out.reserve(name.size());
  // Each branch advances `i` by what it consumed. In "1.21 Pre-Release 3" the 13-character marker
  // matches at 4, `i` moves to 17, and "3" follows "-pre".
  for (std::size_t i = 0; i < name.size();) {
    if (name.substr(i).starts_with(kPre)) {
      out += "-pre";
      i += kPre.size();
    } else {
      out.push_back(name[i]);
      ++i;
    }
  }
  // Must come after the marker pass: with the spaces already replaced, the marker would never
  // match.
  for (char& c : out)
    if (c == ' ') c = '-';
  return out;
}

std::vector<std::vector<std::string>> modrinth_search_facets(const SearchQuery& q) {
  std::vector<std::vector<std::string>> groups;
  groups.push_back({"project_type:" + std::string(search_project_type_name(q.project_type))});

  // An absent and a blank version both become empty, which adds no versions group. Trimming comes
  // first because modrinth_game_version would turn outer spaces into hyphens.
  const std::string game_version = q.game_version ? trimmed(*q.game_version) : std::string();
  switch (q.project_type) {
    case SearchProjectType::Mod:
    case SearchProjectType::Modpack:
      // Vanilla adds no loader group, so such a search does not filter on loaders at all.
      if (q.loader && *q.loader != game::Loader::Vanilla) {
        // The game version widens the loaders for mods alone: NeoForge on 1.20.1 also accepts
        // "forge" mods, while modpacks for the same pair ask just for "neoforge".
        const auto names = q.project_type == SearchProjectType::Mod ? accepted_loaders_for_game(*q.loader, game_version)
                                                                    : accepted_loaders(*q.loader);
        std::vector<std::string> group;
        for (const auto& n : names) group.push_back("categories:" + n);
        groups.push_back(std::move(group));
      }
      break;
    case SearchProjectType::Shader:
      // An unset loader does not equal Vanilla, so it takes the wide group, as Fabric or any other
      // loader does.
      if (q.loader == game::Loader::Vanilla)
        groups.push_back({"categories:vanilla"});
      else
        groups.push_back({"categories:iris", "categories:optifine", "categories:vanilla"});
      break;
    case SearchProjectType::ResourcePack:
    case SearchProjectType::Datapack:
      break;
  }
  if (!game_version.empty()) groups.push_back({"versions:" + modrinth_game_version(game_version)});
  // One group per category, so a hit must carry them all. Blank names are dropped, while
  // duplicates stay and merely repeat a condition.
  if (q.categories)
    for (const auto& c : *q.categories)
      if (auto t = trimmed(c); !t.empty()) groups.push_back({"categories:" + t});
  if (q.environment == SearchEnvironment::Client) {
    // Two groups, so both must hold: the project runs on the client and does not require the
    // server. One that requires both sides is left out.
    groups.push_back({"client_side:required", "client_side:optional"});
    groups.push_back({"server_side:optional", "server_side:unsupported"});
  } else if (q.environment == SearchEnvironment::Server) {
    groups.push_back({"server_side:required", "server_side:optional"});
    groups.push_back({"client_side:optional", "client_side:unsupported"});
  }
  // Unset and false both add nothing; false does not ask for closed-source projects.
  if (q.open_source == true) groups.push_back({"open_source:true"});
  return groups;
}

std::vector<std::pair<std::string, std::string>> modrinth_search_params(const SearchQuery& q) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (auto text = trimmed(q.query); !text.empty()) pairs.emplace_back("query", std::move(text));
  ordered_json facets = ordered_json::array();
  for (const auto& group : modrinth_search_facets(q)) facets.push_back(group);
  auto facets_text = json::write_compact(facets, "Modrinth request");
  // When write_compact gives no text, dump with `replace` substitutes invalid UTF-8 instead of
  // throwing, so the facets pair is always present.
  pairs.emplace_back("facets", facets_text ? std::move(*facets_text)
                                           : facets.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  pairs.emplace_back("index", std::string(search_sort_name(q.sort)));
  pairs.emplace_back("offset", std::to_string(q.offset));
  // Only the limit is bounded: 0 is sent as 1 and 101 as 100, while an offset of 5000 goes out
  // unchanged.
  pairs.emplace_back("limit", std::to_string(std::clamp<std::uint32_t>(q.limit, 1, 100)));
  return pairs;
}

SearchHitView search_hit_view(const SearchHit& hit, SearchProjectType requested) {
  SearchHitView v;
  const std::string_view requested_name = search_project_type_name(requested);
  v.project_type = requested;
  // The requested type wins when the hit lists it. Otherwise the hit's own type is used if it maps
  // to a search type: a "modpack" hit without a list, found in a mod search, shows as Modpack,
  // while "plugin" stays as requested.
  if (std::find(hit.all_project_types.begin(), hit.all_project_types.end(), requested_name) ==
          hit.all_project_types.end() &&
      !hit.project_type.empty()) {
    if (auto t = search_type_of(content_kind_from_project_type(hit.project_type))) v.project_type = *t;
  }
  v.id = hit.project_id;
  v.slug = hit.slug;
  v.title = hit.title;
  v.description = hit.description;
  v.author = hit.author;
  v.icon_url = core::unless_unicode_blank(hit.icon_url);
  v.featured_image_url = core::unless_unicode_blank(hit.featured_gallery);
  v.color = hit.color;
  v.downloads = hit.downloads;
  v.follows = hit.follows;
  // The display categories are preferred, with the full list as the fallback when there are none.
  // Loader names are filtered out of either.
  for (const auto& c : hit.display_categories.empty() ? hit.categories : hit.display_categories)
    if (!modrinth_loader(c)) v.categories.push_back(c);
  // Read from the full list even when display categories exist, since those may leave out some of
  // the loaders.
  for (const auto& c : hit.categories)
    if (modrinth_loader(c)) v.loaders.push_back(c);
  v.game_versions = hit.versions;
  v.date_modified = hit.date_modified;
  return v;
}

// Built from the query as given, before trimming or bounding: "sodium" and " sodium " take two
// entries although they send the same request.
std::string search_cache_key(const SearchQuery& q) {
  return search_query_fields(q).write().dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

core::Result<SearchPage> modrinth_search(ModrinthClient& client, const SearchQuery& query, const Cancel& cancel) {
  const std::string key = search_cache_key(query);
  if (auto hit = client.search_cache.get(key)) return std::move(*hit);
  const std::string url = modrinth_query_append(endpoint_url(client, {"search"}), modrinth_search_params(query));
  // A failed request or parse returns here, before the insert, so failures are not cached and the
  // next call asks again.
  auto got = VARU_TRY(modrinth_send(client, url, plain_get(), answer_cap::kSearch, parse_search_results, cancel));
  if (!got) return core::fail(core::CoreError::not_found("Modrinth's search"));
  SearchPage page;
  page.hits.reserve(got->hits.size());
  for (const auto& h : got->hits) page.hits.push_back(search_hit_view(h, query.project_type));
  page.total = got->total_hits;
  page.offset = got->offset;
  page.limit = got->limit;
  // The cache gets its own copy, so a caller may change the returned page without altering later
  // hits.
  client.search_cache.insert(key, page);
  return page;
}

// Absent fields keep SearchQuery's defaults, such as a limit of 20, and a null gameVersion reads
// as unset. Unknown keys are ignored, but an unknown name, such as the loader "Forge" with a
// capital, fails the read.
json::Read<SearchQuery> read_search_query(const json::Value& v) {
  SearchQuery q;
  VARU_TRY_VOID(search_query_fields(q).read(v, {.name = "SearchQuery", .positional = false}));
  return q;
}

namespace {

// The row order is the key order the front end receives, which the tests hold byte for byte.
// Absent optional values are left out rather than written as null.
ordered_json search_hit_json(const SearchHitView& h) {
  namespace rows = json::rows;
  return json::WriteFields{
      rows::field("id", h.id),
      rows::field("slug", h.slug),
      rows::variant("projectType", h.project_type, kProjectTypes, rows::Need::Required),
      rows::field("title", h.title),
      rows::field("description", h.description),
      rows::field("author", h.author),
      rows::field("iconUrl", h.icon_url),
      rows::field("featuredImageUrl", h.featured_image_url),
      rows::field("color", h.color),
      rows::field("downloads", h.downloads),
      rows::field("follows", h.follows),
      rows::field("categories", h.categories),
      rows::field("gameVersions", h.game_versions),
      rows::field("loaders", h.loaders),
      rows::field("dateModified", h.date_modified),
  }
      .write();
}

}  // namespace

ordered_json search_page_json(const SearchPage& page) {
  namespace rows = json::rows;
  // `page` is captured by reference, which holds because write() runs within this same statement.
  return json::WriteFields{
      rows::written("hits", [&page](ordered_json& o) { o["hits"] = json::json_array_of(page.hits, search_hit_json); }),
      rows::field("total", page.total),
      rows::field("offset", page.offset),
      rows::field("limit", page.limit),
  }
      .write();
}

}  // namespace varu::content
