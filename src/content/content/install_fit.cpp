/*
 * Decides where a version's files belong on an instance and which of several versions to take.
 * loader_fit does the central test: version_fits_target turns it into a yes or no, and
 * install_loader_check filters on that answer before it asks for the fit again to rank what is
 * left. The functions that build loader lists start from the same accepted names loader_fit tests
 * first. No state is kept between calls.
 */
#include "content/content/install_fit.h"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "content/modrinth/search.h"
#include "content/util/accepted_loaders.h"
#include "content/util/timestamp.h"
#include "core/command_error.h"
#include "game/loaders/loader_kind.h"

namespace varu::content {

namespace {

bool holds(std::span<const std::string> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// An unknown type gets the last rank instead of being rejected, so such a version is still picked
// when nothing better fits.
unsigned type_rank(std::string_view type) {
  if (type == "release") return 0;
  if (type == "beta") return 1;
  if (type == "alpha") return 2;
  return 3;
}

}  // namespace

ContentFolder loader_fit_folder(LoaderFit fit) {
  switch (fit) {
    case LoaderFit::ResourcePack: return ContentFolder::ResourcePacks;
    case LoaderFit::Shader: return ContentFolder::ShaderPacks;
    case LoaderFit::Datapack: return ContentFolder::DataPacks;
    case LoaderFit::ModLoader:
    case LoaderFit::None: break;
  }
  return ContentFolder::Mods;
}

LoaderFit loader_fit(const InstallTarget& target, std::span<const std::string> loaders) {
  // Accepted loaders are tried before the table, so on Fabric a version listing both "fabric" and
  // "datapack" is a mod.
  for (const std::string& accepted : accepted_loaders_for_game(target.loader, target.game_version))
    if (holds(loaders, accepted)) return LoaderFit::ModLoader;
  static constexpr std::pair<std::string_view, LoaderFit> kOthers[] = {
      {"datapack", LoaderFit::Datapack},     {"iris", LoaderFit::Shader},
      {"optifine", LoaderFit::Shader},       {"minecraft", LoaderFit::ResourcePack},
      {"vanilla", LoaderFit::ResourcePack}, {"canvas", LoaderFit::ResourcePack},
  };
  for (const auto& [name, fit] : kOthers)
    if (holds(loaders, name)) return fit;
  return LoaderFit::None;
}

bool version_fits_target(const InstallTarget& target, const Version& version) {
  return holds(version.game_versions, modrinth_game_version(target.game_version)) &&
         loader_fit(target, version.loaders) != LoaderFit::None;
}

// The result points into `versions`, so it is valid only as long as the caller's list is.
const Version* install_loader_check(std::span<const Version> versions, const InstallTarget& target) {
  const Version* best = nullptr;
  std::tuple<unsigned, unsigned, __int128> best_key{};
  for (const Version& v : versions) {
    if (!(v.status.empty() || v.status == "listed") || v.files.empty() || !version_fits_target(target, v)) continue;
    const auto date = parse_rfc3339(v.date_published);
    // Lower ranks win, then the later date: the date is negated to sort alike.
    const std::tuple<unsigned, unsigned, __int128> key{loader_fit(target, v.loaders) == LoaderFit::ModLoader ? 0u : 1u,
                                                       type_rank(v.version_type), date ? -unix_ns_of(*date) : 0};
    // The first candidate is taken without a comparison, so the empty `best_key` never competes.
    // An undated version has 0 in the last place, and a 1971 date is negative there and wins. The
    // strict comparison keeps the earlier of two equal keys.
    if (!best || key < best_key) {
      best = &v;
      best_key = key;
    }
  }
  return best;
}

std::vector<std::vector<std::string>> install_loader_sets(const InstallTarget& target, ContentKind kind) {
  switch (kind) {
    case ContentKind::Modpack: return {};
    case ContentKind::ResourcePack: return {{"minecraft", "vanilla", "canvas"}};
    case ContentKind::Shader:
      // Vanilla accepts no shader loader here, so an iris version is not even asked for.
      if (target.loader == game::Loader::Vanilla) return {{"vanilla"}};
      return {{"iris", "optifine"}, {"vanilla"}};
    case ContentKind::Mod:
    case ContentKind::Datapack:
    case ContentKind::Other: break;
  }
  auto accepted = accepted_loaders_for_game(target.loader, target.game_version);
  // Vanilla accepts no mod loader. Without this case the first set would be an empty list, which a
  // version request takes as no loader filter at all.
  if (accepted.empty()) return {{"datapack"}};
  return {std::move(accepted), {"datapack"}};
}

std::vector<std::string> install_any_loaders(const InstallTarget& target) {
  auto names = accepted_loaders_for_game(target.loader, target.game_version);
  for (const char* n : {"datapack", "minecraft", "iris", "optifine", "vanilla"}) names.emplace_back(n);
  return names;
}

std::string install_target_text(const InstallTarget& target) {
  if (target.loader == game::Loader::Vanilla) return fmt::format("Minecraft {}", target.game_version);
  return fmt::format("Minecraft {} with {}", target.game_version, game::loader_display_name(target.loader));
}

core::CoreError with_target_params(core::CoreError error, const InstallTarget& target) {
  error = core::error_with_param(std::move(error), "minecraft", target.game_version);
  return core::error_with_param(std::move(error), "loader", game::loader_name(target.loader));
}

}  // namespace varu::content
