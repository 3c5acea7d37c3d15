#include "game/meta/local_sources.h"

#include <cstdlib>

#include "game/meta/maven.h"

namespace varu::game {

bool local_sources_disabled(const char* env_value) {
  return env_value != nullptr && std::string_view(env_value) != "" && std::string_view(env_value) != "0";
}

const LocalSources& local_sources() {
  // Nothing is discovered yet; the import of other launchers fills this in.
  // The variable is honoured here already so that callers can rely on it.
  static const LocalSources sources = [] {
    LocalSources s;
    if (local_sources_disabled(std::getenv("VARU_NO_LOCAL_SOURCES"))) return s;
    return s;
  }();
  return sources;
}

std::vector<std::filesystem::path> library_local_candidates(const LocalSources& sources, std::string_view relative,
                                                            std::string_view name) {
  std::vector<std::filesystem::path> out;
  for (const auto& dir : sources.library_dirs) out.push_back(dir / relative);
  for (const auto& dir : sources.library_dirs_second) out.push_back(dir / relative);
  auto coord = parse_maven_coord(name);
  if (coord && coord->classifier && coord->classifier->size() >= 8 && coord->classifier->starts_with("natives-")) {
    MavenCoord alternative = *coord;
    alternative.artifact = coord->artifact + "-" + *coord->classifier;
    alternative.classifier.reset();
    std::string alt_path = maven_artifact_path(alternative);
    for (const auto& dir : sources.library_dirs_second) out.push_back(dir / alt_path);
  }
  return out;
}

std::vector<std::filesystem::path> game_jar_local_candidates(const LocalSources& sources, std::string_view id) {
  std::vector<std::filesystem::path> out;
  std::string id_text(id);
  for (const auto& dir : sources.version_dirs) out.push_back(dir / id_text / (id_text + ".jar"));
  for (const auto& dir : sources.library_dirs_second)
    out.push_back(dir / ("com/mojang/minecraft/" + id_text + "/minecraft-" + id_text + "-client.jar"));
  return out;
}

std::vector<std::filesystem::path> local_asset_copies(const std::vector<std::filesystem::path>& object_dirs,
                                                      std::string_view hash) {
  std::vector<std::filesystem::path> out;
  std::string prefix(hash.substr(0, 2));
  for (const auto& dir : object_dirs) out.push_back(dir / prefix / std::string(hash));
  return out;
}

}  // namespace varu::game
