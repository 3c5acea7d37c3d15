/*
 * Builds the recipe of an instance and the JSON that describes it. `build_share_draft` loads the
 * instance, has its content identified, sorts the listed files into `content` and `missing`, then
 * adds the picked files, names, versions and server; the first failing step ends it.
 * `share_draft_json` takes such a recipe and gives its digest, summary and size.
 * `share_config_files` stands apart and lists the instance's config files, with the reason where
 * one is refused.
 */
#include "content/share/draft.h"

#include <algorithm>
#include <set>

#include "base/ascii.h"
#include "content/content/identify.h"
#include "content/content/listing.h"
#include "content/share/config_files.h"
#include "content/share/views.h"
#include "content/util/file_names.h"
#include "core/util/utf8.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "game/loaders/loader_kind.h"

namespace varu::content {

namespace {

SpecLoaderKind spec_loader(game::Loader loader) {
  switch (loader) {
    case game::Loader::Vanilla: return SpecLoaderKind::Vanilla;
    case game::Loader::Fabric: return SpecLoaderKind::Fabric;
    case game::Loader::Quilt: return SpecLoaderKind::Quilt;
    case game::Loader::NeoForge: return SpecLoaderKind::NeoForge;
    case game::Loader::Forge: return SpecLoaderKind::Forge;
  }
  return SpecLoaderKind::Vanilla;
}

SpecContentKind spec_kind(ContentFolder folder) {
  switch (folder) {
    case ContentFolder::Mods: return SpecContentKind::Mod;
    case ContentFolder::ResourcePacks: return SpecContentKind::ResourcePack;
    case ContentFolder::ShaderPacks: return SpecContentKind::Shader;
    case ContentFolder::DataPacks: return SpecContentKind::DataPack;
  }
  return SpecContentKind::Mod;
}

// 1 to 32 bytes of a-z, 0-9 and _.
bool is_icon_name(std::string_view icon) {
  if (icon.empty() || icon.size() > 32) return false;
  return std::all_of(icon.begin(), icon.end(),
                     [](char c) { return base::is_ascii_lower(c) || base::is_ascii_digit(c) || c == '_'; });
}

}  // namespace

core::Result<Spec> build_share_draft(const game::Game& game, ModrinthClient& modrinth, const ContentTarget& target,
                                     std::string_view instance_id, const ShareOptions& options) {
  auto config = game::load(game, instance_id);
  if (!config) return core::fail(std::move(config.error()));
  // Tested before `content_identify`, so an instance that can't be shared yet fails before
  // Modrinth may be asked. The decoder would refuse a modded recipe without a loader version.
  if (target.loader != game::Loader::Vanilla && !target.loader_version) {
    const std::string name(game::loader_display_name(target.loader));
    return core::fail(core::CoreError::area(
        "share_loader_unknown", "Play this instance once before sharing it: its " + name + " version isn't known yet.",
        {{"loader", name}}));
  }
  const std::vector<ContentFolder> folders(kContentFolders.begin(), kContentFolders.end());
  // Has to precede `content_list`: a file still without a Modrinth link at that point goes to
  // `missing` or is left out.
  VARU_TRY(content_identify(target, modrinth, folders));

  Spec spec;
  for (ContentFolder folder : kContentFolders) {
    auto items = content_list(target, folder);
    if (!items) return core::fail(std::move(items.error()));
    for (const ContentItem& item : *items) {
      std::string file = item.file;
      // "a.jar.disabled" becomes "a.jar", and the `enabled` flag carries the state instead. The
      // size test keeps a file called just ".disabled" from ending up with an empty name.
      if (file.size() > 9 && file.ends_with(".disabled")) file.resize(file.size() - 9);
      // Both the link and the hash are needed, as the decoder demands ids and a SHA-1 of each
      // content entry. Without them an enabled file is only named in `missing`, and a disabled one
      // is left out.
      if (item.modrinth && item.sha1) {
        spec.content.push_back({.kind = spec_kind(folder),
                                .project_id = item.modrinth->project_id,
                                .version_id = item.modrinth->version_id,
                                .sha1 = base::lower_ascii(*item.sha1),
                                .file_name = std::move(file),
                                .enabled = item.enabled});
      } else if (item.enabled) {
        spec.missing.push_back({.kind = spec_kind(folder), .file_name = std::move(file), .name = item.name});
      }
    }
  }
  // Ordered by kind, then by the bytes of the file name, so the recipe doesn't depend on the order
  // in which a folder was listed.
  std::stable_sort(spec.content.begin(), spec.content.end(), [](const SpecContent& a, const SpecContent& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.file_name < b.file_name;
  });
  std::stable_sort(spec.missing.begin(), spec.missing.end(), [](const SpecMissing& a, const SpecMissing& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.file_name < b.file_name;
  });

  std::set<std::string> picked;
  for (const std::string& path : options.files) {
    const std::string_view trimmed = core::trim_unicode(path);
    // The set removes repeats after trimming, so " options.txt" and "options.txt" ask for one
    // file.
    if (!trimmed.empty()) picked.emplace(trimmed);
  }
  auto files = read_picked_config_files(target.game_dir, picked);
  if (!files) return core::fail(std::move(files.error()));
  spec.files = std::move(*files);

  spec.format = 1;
  spec.name = trim_truncate_chars(config->name, 64).value_or("Minecraft");
  if (config->icon && is_icon_name(*config->icon)) spec.icon = *config->icon;
  spec.minecraft = target.game_version;
  // No version is sent for vanilla, even if the target has one; the decoder would drop it anyway.
  spec.loader = {spec_loader(target.loader),
                 target.loader == game::Loader::Vanilla ? std::nullopt : target.loader_version};
  std::optional<ShareServerDraft> server;
  if (options.server) server = ShareServerDraft{options.server->address, options.server->name};
  // Called without a server too. Its answer, not the raw option, goes into the recipe.
  auto checked = check_share_address(server);
  if (!checked) return core::fail(std::move(checked.error()));
  spec.server = std::move(*checked);
  if (options.shared_by) spec.shared_by = trim_truncate_chars(*options.shared_by, 32);
  // Stays last, because the size is settled only once the other parts are in.
  VARU_TRY(check_share_size(spec));
  return spec;
}

nlohmann::ordered_json share_draft_json(const Spec& spec) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["digest"] = share_spec_digest(spec);
  serialize_spec_summary(out, summarize_spec(spec));
  out["sizeBytes"] = canonical_spec_json(spec).size();
  return out;
}

core::Result<nlohmann::ordered_json> share_config_files(const game::Game& game, std::string_view instance_id) {
  // Loaded only to fail for an instance that can't be read; its values aren't used.
  auto config = game::load(game, instance_id);
  if (!config) return core::fail(std::move(config.error()));
  auto listed = list_config_files(game::instance_game_dir(game.paths(), instance_id));
  if (!listed) return core::fail(std::move(listed.error()));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const ConfigFile& f : *listed) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    e["path"] = f.path;
    e["size"] = f.size;
    if (f.refused) e["refused"] = *f.refused;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace varu::content
