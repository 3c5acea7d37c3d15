/*
 * Decides whether an instance's managed mods need an update before launch. read_and_plan loads the
 * record and hands it to plan, which rules out instances the update doesn't apply to, builds the
 * wanted list with managed_wanted, checks the loader version and only then the record. No file is
 * written here; the Update result carries the wanted list for whoever carries it out.
 */
#include "game/managed/managed_plan.h"

#include "core/log.h"
#include "game/loaders/version_order.h"

namespace varu::game {

namespace {

constexpr std::string_view kTarget = "varu_game::managed";

}  // namespace

std::vector<ManagedMod> managed_wanted(const core::security::ContentManifest& manifest, std::string_view game_version) {
  std::vector<ManagedMod> out;
  for (const core::security::ManifestMod& mod : manifest.mods)
    for (const core::security::ManifestRelease& r : mod.releases) {
      if (r.minecraft != game_version || r.loader != "fabric") continue;
      ManagedMod m;
      m.id = mod.id;
      m.name = mod.name;
      m.mod_id = mod.mod_id;
      m.version = r.version;
      m.minecraft = r.minecraft;
      m.loader = r.loader;
      m.file = r.file;
      m.url = r.url;
      m.sha1 = r.sha1;
      m.sha512 = r.sha512;
      m.min_loader = r.min_loader;
      m.size = r.size;
      for (const core::security::ManifestDependency& d : mod.dependencies)
        m.dependencies.push_back({d.modrinth, d.title, d.required});
      out.push_back(std::move(m));
      // The first matching release wins, so a mod gives at most one entry; a mod with no match
      // gives none.
      break;
    }
  return out;
}

ManagedPlan plan(const InstanceConfig& config, const core::security::ContentManifest* manifest,
                 const std::optional<ManagedRecord>& record, const std::filesystem::path& mods_dir) {
  const bool optimized = config.source && std::holds_alternative<SourceVaruOptimized>(*config.source);
  // The later lines dereference both `manifest` and `record`, so the checks for them must stay
  // ahead.
  if (!optimized || config.loader.kind != Loader::Fabric || manifest == nullptr || !record)
    return managed_plan::NotApplicable{};
  std::vector<ManagedMod> wanted = managed_wanted(*manifest, config.game_version);
  const auto& have = config.loader.version;
  // A missing or empty version counts as not fitting, even when no wanted mod names a minimum. The
  // flag also guards `*have` in the loop below.
  bool loader_fits = have.has_value() && !have->empty();
  for (const ManagedMod& m : wanted)
    if (loader_fits && m.min_loader && compare_loader_versions(*m.min_loader, *have) > 0) loader_fits = false;
  // Tested before the record, so a loader that is too old gives an update even when the record is
  // current. With 0.16.14 installed and a minimum of 0.17.0, `move_loader` is true.
  if (!loader_fits) return managed_plan::Update{std::move(wanted), true};
  if (managed_record_current(*record, wanted, mods_dir)) return managed_plan::UpToDate{};
  return managed_plan::Update{std::move(wanted), false};
}

ManagedPlan read_and_plan(const std::filesystem::path& record_path, const InstanceConfig& config,
                          const core::security::ContentManifest* manifest, const std::filesystem::path& mods_dir) {
  // Stays empty when the read fails, which plan turns into NotApplicable.
  std::optional<ManagedRecord> record;
  if (auto read = managed_record_read(record_path))
    record = std::move(*read);
  else
    core::log::warn(kTarget, "managed mods left as they are: {}", read.error().to_string());
  return plan(config, manifest, record, mods_dir);
}

}  // namespace varu::game
