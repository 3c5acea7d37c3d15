/*
 * Gives each loader's version list one common shape, picks a default from it and writes it as
 * JSON. `loader_versions_for` chooses the source by loader and passes a failed lookup on to its
 * caller; the other two functions work on the finished list and rely on its order.
 */
#include "game/install/loader_versions.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "game/forge/versions.h"
#include "game/loaders/meta_clients.h"

namespace varu::game {

core::Result<std::vector<LoaderVersionInfo>> loader_versions_for(const LoaderSources& sources,
                                                                std::string_view minecraft, Loader loader) {
  std::vector<LoaderVersionInfo> out;
  switch (loader) {
    case Loader::Vanilla:
      return out;
    case Loader::Fabric: {
      const auto list = VARU_TRY(fabric_loader_versions(sources, minecraft));
      for (const auto& e : list) out.push_back({e.version, e.stable, e.recommended});
      return out;
    }
    case Loader::Quilt:
      // Quilt's list already has the result type, so it needs no conversion.
      return quilt_loader_versions(sources, minecraft);
    case Loader::NeoForge:
    case Loader::Forge: {
      const auto list = VARU_TRY(forge::forge_versions(sources, minecraft, loader));
      for (const auto& e : list) out.push_back({e.version, e.stable, e.recommended});
      return out;
    }
  }
  // Reached only by a value that none of the cases names.
  return out;
}

std::optional<std::string> pick_loader_version(const std::vector<LoaderVersionInfo>& list) {
  // Each search takes the first match in list order. For 3 (unstable), 2 (stable) and 1
  // (recommended) the pick is 1; without the recommended mark it would be 2.
  auto pick = std::ranges::find_if(list, &LoaderVersionInfo::recommended);
  if (pick == list.end()) pick = std::ranges::find_if(list, &LoaderVersionInfo::stable);
  if (pick == list.end()) pick = list.begin();
  if (pick == list.end()) return std::nullopt;
  return pick->version;
}

nlohmann::ordered_json loader_versions_json(const std::vector<LoaderVersionInfo>& versions) {
  // Made an array from the start, so an empty list is written as [] and not as null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& v : versions) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["version"] = v.version;
    o["stable"] = v.stable;
    if (v.recommended) o["recommended"] = true;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace varu::game
