/*
 * Finds folders of other game launchers on this machine and builds the paths where a library, game
 * jar or asset may already lie in them. The search tests which folders exist; the candidate
 * functions only join paths, so their results may name files that are not there. The shared list
 * is built once, on first use, from the root given to `set_local_sources_root`, which therefore
 * has to be called earlier.
 */
#include "game/meta/local_sources.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/util/home_folder.h"
#include "game/meta/maven.h"

namespace varu::game {

bool local_sources_disabled(const char* env_value) {
  return env_value != nullptr && std::string_view(env_value) != "" && std::string_view(env_value) != "0";
}

namespace {

namespace fs = std::filesystem;

// `p` without trailing separators, so that "a/b/" and "a/b" compare equal.
fs::path without_trailing_separator(fs::path p) {
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  // A bare root such as "/" comes back unchanged: it is its own parent, so the loop must not
  // continue on it.
  return p;
}

// Whether `inner` is `outer` or lies below it, component by component.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  const fs::path a = without_trailing_separator(inner);
  const fs::path b = without_trailing_separator(outer);
  // `/a/b/c` lies in `/a/b` because `outer` runs out first; `/a/bc` does not, as `bc` and `b`
  // differ as components. Links are not followed, so callers pass resolved paths. An empty `outer`
  // would contain everything.
  auto [ai, bi] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return bi == b.end();
}

// Names a member of `LocalSources`, so the folder tables can be written without a reference to the
// result being filled.
enum class List { Libraries, MmcLibraries, AssetObjects, LogConfigs, Versions };

// Roots that share one folder layout: each root is tried with each subfolder.
struct Group {
  std::vector<fs::path> roots;
  std::vector<std::pair<std::string_view, List>> subfolders;
};

std::vector<fs::path>& list_of(LocalSources& s, List list) {
  switch (list) {
    case List::Libraries: return s.libraries;
    case List::MmcLibraries: return s.mmc_libraries;
    case List::AssetObjects: return s.asset_objects;
    case List::LogConfigs: return s.log_configs;
    case List::Versions: return s.versions;
  }
  // Reached only by a value outside the enum.
  return s.libraries;
}

// Guards `shared_root`. Both are function-local statics, created on first use, so they work even
// during the start-up of other static objects.
std::mutex& root_mutex() {
  static std::mutex m;
  return m;
}
fs::path& shared_root() {
  static fs::path root;
  return root;
}

}  // namespace

// Keeps the first of two equal paths, and so the search order. The comparison is by text: two
// names that reach one folder through a link both stay. The path is stored as given, not in its
// trimmed form.
void add_existing_folder(std::vector<fs::path>& list, const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec) || ec) return;
  const fs::path key = without_trailing_separator(path);
  for (const fs::path& held : list)
    if (without_trailing_separator(held) == key) return;
  list.push_back(path);
}

LocalSources local_sources(const fs::path& data_root) {
  LocalSources out;
  if (local_sources_disabled(std::getenv("VARU_NO_LOCAL_SOURCES"))) return out;
  const fs::path home = core::home_folder();
  const fs::path data = core::user_data_folder();
  std::error_code ec;
  // Links are resolved so that the comparison with the resolved roots below holds. This fails when
  // the folder does not exist yet; the path is then used as given.
  fs::path own = data_root.empty() ? fs::path() : fs::canonical(data_root, ec);
  if (ec) own = data_root;

  // Without a base folder its candidates would be relative to the working
  // folder: they are not searched.
  auto under = [](const fs::path& base, std::string_view rest) {
    return base.empty() ? fs::path() : base / fs::path(rest);
  };
  const std::vector<std::pair<std::string_view, List>> official{{"libraries", List::Libraries},
                                                                {"assets/objects", List::AssetObjects},
                                                                {"assets/log_configs", List::LogConfigs},
                                                                {"versions", List::Versions}};
  // Order matters: folders enter each list group by group, root by root, and candidates are later
  // offered in that order.
  const std::vector<Group> groups{
      {{under(home, ".minecraft"), under(home, ".var/app/com.mojang.Minecraft/.minecraft"), under(data, ".minecraft"),
        under(data, "minecraft")},
       official},
      {{under(data, "PrismLauncher"), under(home, ".var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher"),
        under(data, "PolyMC"), under(home, ".var/app/org.polymc.PolyMC/data/PolyMC"), under(data, "multimc")},
       {{"libraries", List::MmcLibraries}, {"assets/objects", List::AssetObjects}}},
      {{under(data, "ModrinthApp/meta"), under(home, ".var/app/com.modrinth.ModrinthApp/data/ModrinthApp/meta")},
       {{"libraries", List::Libraries},
        {"assets/objects", List::AssetObjects},
        {"log_configs", List::LogConfigs},
        {"versions", List::Versions}}},
      {{under(home, "curseforge/minecraft/Install"), under(home, "Documents/curseforge/minecraft/Install")}, official},
  };
  for (const Group& group : groups) {
    for (const fs::path& root : group.roots) {
      if (root.empty()) continue;
      // Fails for a root that does not exist, which skips it, and clears `ec` on success, so an
      // earlier error does not linger.
      const fs::path resolved = fs::canonical(root, ec);
      if (ec) continue;
      // Our own files are never their own stand-ins: a root inside our data
      // folder, or one that holds it, is left out.
      if (!own.empty() && (lies_inside(resolved, own) || lies_inside(own, resolved))) continue;
      // The resolved path serves only the check above; the list gets the root as it was written.
      for (const auto& [sub, list] : group.subfolders) add_existing_folder(list_of(out, list), root / fs::path(sub));
    }
  }
  return out;
}

// Works only before the first call of `local_sources()` without arguments. Later calls change the
// stored root but not the list already built.
void set_local_sources_root(const fs::path& data_root) {
  const std::scoped_lock lock(root_mutex());
  shared_root() = data_root;
}

const LocalSources& local_sources() {
  // Initialised once even if several threads arrive together. The environment variable and the
  // folders are looked at only then, so later changes go unnoticed.
  static const LocalSources sources = [] {
    fs::path root;
    {
      // Held just long enough to copy the root, not during the search on disk.
      const std::scoped_lock lock(root_mutex());
      root = shared_root();
    }
    return local_sources(root);
  }();
  return sources;
}

std::vector<std::filesystem::path> library_local_candidates(const LocalSources& sources, std::string_view relative,
                                                            std::string_view name) {
  std::vector<std::filesystem::path> out;
  for (const auto& dir : sources.libraries) out.push_back(dir / relative);
  for (const auto& dir : sources.mmc_libraries) out.push_back(dir / relative);
  auto coord = parse_maven_coord(name);
  // A name that does not parse, or has another classifier, keeps just the plain paths.
  if (coord && coord->classifier && coord->classifier->size() >= 8 && coord->classifier->starts_with("natives-")) {
    MavenCoord alternative = *coord;
    // With `natives-linux`, the artifact `lwjgl` becomes `lwjgl-natives-linux`. The classifier is
    // then cleared, or it would appear a second time at the end of the file name.
    alternative.artifact = coord->artifact + "-" + *coord->classifier;
    alternative.classifier.reset();
    std::string alt_path = maven_artifact_path(alternative);
    for (const auto& dir : sources.mmc_libraries) out.push_back(dir / alt_path);
  }
  return out;
}

// The `versions` folders come first, then the `mmc_libraries` folders with their own layout.
std::vector<std::filesystem::path> game_jar_local_candidates(const LocalSources& sources, std::string_view id) {
  std::vector<std::filesystem::path> out;
  std::string id_text(id);
  for (const auto& dir : sources.versions) out.push_back(dir / id_text / (id_text + ".jar"));
  for (const auto& dir : sources.mmc_libraries)
    out.push_back(dir / ("com/mojang/minecraft/" + id_text + "/minecraft-" + id_text + "-client.jar"));
  return out;
}

std::vector<std::filesystem::path> local_asset_copies(const std::vector<std::filesystem::path>& object_dirs,
                                                      std::string_view hash) {
  std::vector<std::filesystem::path> out;
  // Objects lie in a folder named after the first two characters: `ab12` is looked for at
  // `ab/ab12`. A shorter hash is its own prefix.
  std::string prefix(hash.substr(0, 2));
  for (const auto& dir : object_dirs) out.push_back(dir / prefix / std::string(hash));
  return out;
}

}  // namespace varu::game
