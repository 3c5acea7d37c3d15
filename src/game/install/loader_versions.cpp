#include "game/install/loader_versions.h"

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
      return quilt_loader_versions(sources, minecraft);
    case Loader::NeoForge:
    case Loader::Forge: {
      const auto list = VARU_TRY(forge::forge_versions(sources, minecraft, loader));
      for (const auto& e : list) out.push_back({e.version, e.stable, e.recommended});
      return out;
    }
  }
  return out;
}

}  // namespace varu::game
