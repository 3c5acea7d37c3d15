/*
 * Asks the Fabric and Quilt meta services which loader versions exist for a Minecraft version.
 * Both clients build the same kind of URL, read through the shared cache with their parser as
 * decoder, and turn a 400, a 404 or an empty list into the unavailable error. After that they
 * differ: Fabric keeps the service's order and may drop old loaders, while Quilt sorts, removes
 * repeats and works out stability from the version text.
 */
#include "game/loaders/meta_clients.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/percent.h"
#include "core/http/cache.h"
#include "core/json/document.h"
#include "core/json/record.h"
#include "game/loaders/version_order.h"

namespace varu::game {

namespace json = core::json;

namespace {

constexpr std::uint64_t kListFreshSecs = 1800;

// The "loader" object of an entry, read for both services. `stable` stays false when the key is
// missing.
struct FabricLoader {
  std::string version;
  bool stable = false;
};
struct FabricIntermediary {
  std::string version;
};
struct FabricLoaderEntry {
  FabricLoader loader;
  std::optional<FabricIntermediary> intermediary;
};
// Only the version is used from here. Quilt's stability comes from the text in
// `quilt_loader_versions`, not from the flag.
struct QuiltEntry {
  FabricLoader loader;
};

}  // namespace
}  // namespace varu::game

namespace varu::core::json {
// The readers specialize a template of `core::json`, so the game namespace is closed around them.
// They must stand before the parsers below, whose `read_as` calls need them.
template <>
struct Reader<game::FabricLoader> {
  static Read<game::FabricLoader> read(const Value& v) {
    game::FabricLoader l;
    VARU_TRY_VOID(read_record(v, {.name = "FabricLoader"},
                              {required("version", l.version), field("stable", l.stable)}));
    return l;
  }
};
template <>
struct Reader<game::FabricIntermediary> {
  static Read<game::FabricIntermediary> read(const Value& v) {
    game::FabricIntermediary i;
    VARU_TRY_VOID(read_record(v, {.name = "FabricIntermediary"}, {required("version", i.version)}));
    return i;
  }
};
template <>
struct Reader<game::FabricLoaderEntry> {
  // An entry without "loader" is an error, while a missing or null "intermediary" leaves the
  // optional empty.
  static Read<game::FabricLoaderEntry> read(const Value& v) {
    game::FabricLoaderEntry e;
    VARU_TRY_VOID(read_record(v, {.name = "FabricLoaderEntry"},
                              {required("loader", e.loader), field("intermediary", e.intermediary)}));
    return e;
  }
};
template <>
struct Reader<game::QuiltEntry> {
  static Read<game::QuiltEntry> read(const Value& v) {
    game::QuiltEntry e;
    VARU_TRY_VOID(read_record(v, {.name = "QuiltEntry"}, {required("loader", e.loader)}));
    return e;
  }
};
}  // namespace varu::core::json

namespace varu::game {

namespace {

// True only for a network error that carries one of these two statuses. A failure without a status
// is not proof that the loader is missing, so callers pass it on.
bool unavailable_status(const core::CoreError& e) {
  const auto* n = e.get<core::NetworkError>();
  return n && n->status && (*n->status == 400 || *n->status == 404);
}

// The base must come without a trailing slash. The version is encoded as one path segment, so
// "1.14 Pre-Release 1" becomes "1.14%20Pre-Release%201".
std::string versions_url(const std::string& base, std::string_view minecraft) {
  return base + "/versions/loader/" + base::percent_encode_segment(minecraft);
}

}  // namespace

// Takes the URL before the body because `get_cached` calls it as its decoder; the URL serves as
// the context of a JSON error.
core::Result<std::vector<FabricVersionEntry>> parse_fabric_versions(std::string_view url, std::string_view body) {
  auto entries = VARU_TRY(json::read_document(body, url, json::read_as<std::vector<FabricLoaderEntry>>));
  std::vector<FabricVersionEntry> out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    std::optional<std::string> intermediary;
    if (e.intermediary) intermediary = std::move(e.intermediary->version);
    // The third value is `recommended`, which stays false for Fabric.
    out.push_back({std::move(e.loader.version), e.loader.stable, false, std::move(intermediary)});
  }
  return out;
}

core::Result<std::vector<std::string>> parse_quilt_versions(std::string_view url, std::string_view body) {
  auto entries = VARU_TRY(json::read_document(body, url, json::read_as<std::vector<QuiltEntry>>));
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.loader.version));
  return out;
}

core::Result<std::vector<FabricVersionEntry>> fabric_loader_versions(const LoaderSources& sources,
                                                                    std::string_view minecraft) {
  const std::string url = versions_url(sources.fabric_meta, minecraft);
  auto list = core::get_cached<std::vector<FabricVersionEntry>>(*sources.http, url,
                                                                core::Freshness::max_age(kListFreshSecs),
                                                                parse_fabric_versions);
  if (!list) {
    if (unavailable_status(list.error())) return core::fail(loader_unavailable_error(Loader::Fabric, minecraft));
    return core::fail(std::move(list).error());
  }
  if (list->empty()) return core::fail(loader_unavailable_error(Loader::Fabric, minecraft));
  // One marked entry is enough to put the whole list under the minimum, entries without the mark
  // included. The marks stay on the entries that remain, and `check_fabric_loader_version` looks
  // for them again.
  const bool needs_minimum = std::any_of(list->begin(), list->end(), [](const FabricVersionEntry& e) {
    return e.intermediary && *e.intermediary == "0.0.0";
  });
  // With 0.18.5, 0.18.4 and 0.18.3 in a marked list, only 0.18.3 orders below the minimum and is
  // dropped.
  if (needs_minimum)
    std::erase_if(*list,
                  [](const FabricVersionEntry& e) { return compare_loader_versions(e.version, kFabricMinLoader) < 0; });
  return list;
}

core::Result<std::vector<LoaderVersionInfo>> quilt_loader_versions(const LoaderSources& sources,
                                                                  std::string_view minecraft) {
  const std::string url = versions_url(sources.quilt_meta, minecraft);
  auto texts = core::get_cached<std::vector<std::string>>(*sources.http, url, core::Freshness::max_age(kListFreshSecs),
                                                          parse_quilt_versions);
  if (!texts) {
    if (unavailable_status(texts.error())) return core::fail(loader_unavailable_error(Loader::Quilt, minecraft));
    return core::fail(std::move(texts).error());
  }
  if (texts->empty()) return core::fail(loader_unavailable_error(Loader::Quilt, minecraft));
  // Newest first: 0.19.0, 0.20.0-beta.1, 0.19.0, 0.18.10 becomes 0.20.0-beta.1, 0.19.0, 0.19.0,
  // 0.18.10.
  std::stable_sort(texts->begin(), texts->end(),
                   [](const std::string& a, const std::string& b) { return compare_loader_versions(a, b) > 0; });
  // `std::unique` drops only neighbours that repeat, so this has to follow the sort, which brings
  // the two 0.19.0 together.
  texts->erase(std::unique(texts->begin(), texts->end()), texts->end());
  std::vector<LoaderVersionInfo> out;
  out.reserve(texts->size());
  for (auto& t : *texts) {
    // Must be read before the next line moves the text away. 0.20.0-beta.1 has a hyphen and so
    // isn't stable.
    const bool stable = t.find('-') == std::string::npos;
    out.push_back({std::move(t), stable, false});
  }
  return out;
}

}  // namespace varu::game
