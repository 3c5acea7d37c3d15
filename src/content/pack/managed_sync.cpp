#include "content/pack/managed_sync.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/check.h"
#include "content/content/declared_scan.h"
#include "content/content/installed.h"
#include "content/content/listing.h"
#include "content/content/mods_index.h"
#include "content/pack/apply.h"
#include "content/pack/state.h"
#include "content/util/move_file.h"
#include "core/download/batch.h"
#include "core/log.h"
#include "core/util/hash.h"

namespace varu::content {

namespace fs = std::filesystem;
using game::ManagedInstalled;
using game::ManagedMod;
using game::ManagedRecord;

namespace {

constexpr std::string_view kTarget = "varu_content::content::managed";

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::set<std::string> installed_project_ids(const ContentTarget& target) {
  std::set<std::string> ids;
  for (const auto& [id, _] : content_installed_mods(target)) ids.insert(id);
  return ids;
}

std::string joined_names(const std::vector<const ManagedMod*>& mods) {
  std::string out;
  for (const ManagedMod* m : mods) out += (out.empty() ? "" : ", ") + m->name;
  return out;
}

struct Install {
  const ManagedMod* mod = nullptr;
  fs::path staged;
  std::optional<std::string> previous;  // the old record's file
};

// The dependency step: installs the kept mods' Modrinth dependencies as the
// pack "varu-managed" (skipped, touching nothing, when no kept mod has any
// and "managed-pack.json" owns nothing) and answers, per managed mod id, the
// titles of its required dependencies that are still not installed.
core::Result<std::map<std::string, std::vector<std::string>>> managed_dependencies_install(
    const ContentTarget& target, const InstallServices& services, const std::vector<ManagedMod>& kept,
    const core::TaskHandle& task, const PackLockGuard& held) {
  const fs::path state_file = target.meta_dir / kManagedPackStateFile;
  const bool any_dependency =
      std::any_of(kept.begin(), kept.end(), [](const ManagedMod& m) { return !m.dependencies.empty(); });
  const auto first_look = pack_state_read(state_file);
  if (!any_dependency && (!first_look || first_look->owned.empty())) return std::map<std::string, std::vector<std::string>>{};

  PackSet set;
  std::set<std::string> listed, required;
  for (const ManagedMod& mod : kept)
    for (const game::ManagedDependency& dep : mod.dependencies) {
      if (listed.insert(dep.modrinth).second) set.mods.push_back({dep.modrinth, dep.modrinth, dep.title, ""});
      if (dep.required) required.insert(dep.modrinth);
    }

  const std::set<std::string> before = installed_project_ids(target);
  PackState state = VARU_TRY(pack_state_read(state_file));
  const PackState as_read = state;
  // A required dependency the player removed or declined is wanted again.
  for (const std::string& id : required)
    if (!before.contains(id)) {
      state.owned.erase(id);
      state.declined.erase(id);
    }
  if (state != as_read) VARU_TRY_VOID(pack_state_write(state_file, state));

  const PackReport report = VARU_TRY(pack_install(target, services, kManagedPackId, state_file, set, task, held));
  for (const LeftOutEntry& row : report.left_out)
    core::log::info(kTarget, "{}: {} left out: {}", kManagedPackId, row.title, why_text(row.verdict));

  const std::set<std::string> after = installed_project_ids(target);
  std::map<std::string, std::vector<std::string>> missing;
  for (const ManagedMod& mod : kept)
    for (const game::ManagedDependency& dep : mod.dependencies)
      if (dep.required && !after.contains(dep.modrinth)) missing[mod.id].push_back(dep.title);
  return missing;
}

}  // namespace

core::Result<ManagedSyncResult> managed_mods_sync(const ContentTarget& target, const InstallServices& services,
                                                  const std::vector<ManagedMod>& wanted, const core::TaskHandle& task,
                                                  const PackLockGuard& held) {
  VARU_DCHECK(held.owns_lock());
  const std::string& id = target.id;
  const fs::path record_path = target.meta_dir / game::kManagedRecordFile;
  const fs::path mods_dir = target.game_dir / "mods";
  const fs::path staging = target.meta_dir / "staging" / "managed";
  const fs::path parking = target.meta_dir / "staging" / "managed-old";

  const ManagedRecord old = VARU_TRY(game::managed_record_read(record_path));
  VARU_TRY_VOID(content_list(target, ContentFolder::Mods));
  const DeclarationContext declarations = declaration_cache_for_install(
      target.cache_dir, target.loader, services.modrinth, services.modrinth->http(),
      services.downloads);
  const std::vector<ScannedMod> listed = VARU_TRY(pack_mods_index(target, declarations));

  // The plan.
  ManagedSyncResult result;
  std::vector<std::string> take_out;
  std::vector<Install> installs;
  for (const auto& [key, entry] : old.mods)
    if (std::none_of(wanted.begin(), wanted.end(), [&](const ManagedMod& m) { return m.id == key; }))
      take_out.push_back(entry.file);
  for (const ManagedMod& mod : wanted) {
    const auto at = old.mods.find(mod.id);
    const ManagedInstalled* entry = at == old.mods.end() ? nullptr : &at->second;
    const auto copy = std::find_if(listed.begin(), listed.end(), [&](const ScannedMod& f) {
      if (!f.enabled || (entry && f.name == entry->file)) return false;
      return std::any_of(f.declared.mods.begin(), f.declared.mods.end(),
                         [&](const ModVersion& m) { return m.id == mod.mod_id; });
    });
    if (copy != listed.end()) {
      core::log::info(kTarget, "{}: {} is already there as {}, left alone", id, mod.name, copy->name);
      result.record.foreign[mod.id] = copy->name;
      if (entry) take_out.push_back(entry->file);
      continue;
    }
    if (!entry) {
      installs.push_back({&mod, staging / mod.file, std::nullopt});
      continue;
    }
    if (file_exists(mods_dir / (entry->file + ".disabled"))) {
      result.notes.push_back(fmt::format("{} {}: turned off", mod.name, entry->version));
      result.record.mods[mod.id] = *entry;
      continue;
    }
    if (entry->sha1 == mod.sha1 && file_exists(mods_dir / entry->file)) {
      ManagedInstalled kept = *entry;
      kept.dependencies = game::managed_dependency_ids(mod);
      result.record.mods[mod.id] = std::move(kept);
      continue;
    }
    installs.push_back({&mod, staging / mod.file, entry->file});
  }

  // Downloads, each checked by SHA-512 and then SHA-1 before anything is placed.
  if (!installs.empty()) {
    task.set_stage(core::Phrase{"downloading", {}, "Downloading"});
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return core::fail(core::CoreError::io(staging, ec));
    for (const Install& install : installs) {
      const ManagedMod& mod = *install.mod;
      remove_quietly(install.staged);
      remove_quietly(core::download_temp_path(install.staged));
      std::array<std::uint8_t, 64> sha512{};
      VARU_TRY_VOID(core::parse_hex_digest(mod.sha512, sha512));
      core::DownloadItem item;
      item.size = mod.size;
      item.urls = {mod.url};
      item.dest = install.staged.string();
      item.digest = core::Digest(core::HashKind::Sha512, sha512);
      VARU_TRY_VOID(core::download_file(*services.downloads, std::move(item), task));
      const auto sha1 = core::hash_file(install.staged, core::HashKind::Sha1);
      if (!sha1) return core::fail(sha1.error());
      const std::string actual = core::digest_hex(sha1->digest);
      if (actual != mod.sha1) {
        remove_quietly(install.staged);
        return core::fail(core::CoreError::hash_mismatch(mod.file, mod.sha1, actual));
      }
    }
  }
  if (task.is_cancelled()) return core::fail(core::CoreError::cancelled());

  if (!installs.empty()) {
    std::vector<const ManagedMod*> names;
    for (const Install& i : installs) names.push_back(i.mod);
    const std::string joined = joined_names(names);
    task.set_stage(core::Phrase{"installingMod", {{"name", joined}}, fmt::format("Installing {}", joined)});
  }

  // The swap. Files moved before a failure stay moved.
  std::vector<Placement> placements;
  for (const Install& i : installs) placements.push_back({i.mod->file, i.staged, i.previous.value_or("")});
  const std::vector<std::string> parked = VARU_TRY(swap_managed_files(mods_dir, parking, placements, take_out));

  // The dependencies of the mods that stay managed.
  std::vector<ManagedMod> kept;
  for (const ManagedMod& mod : wanted) {
    if (result.record.foreign.contains(mod.id)) continue;
    const bool installing =
        std::any_of(installs.begin(), installs.end(), [&](const Install& i) { return i.mod->id == mod.id; });
    if (installing || result.record.mods.contains(mod.id)) kept.push_back(mod);
  }
  auto missing = managed_dependencies_install(target, services, kept, task, held);
  if (!missing) {
    std::vector<std::string> unplace;
    for (const Install& i : installs) unplace.push_back(i.mod->file);
    VARU_TRY_VOID(restore_managed_files(mods_dir, parking, unplace, parked));
    VARU_TRY_VOID(content_list(target, ContentFolder::Mods));
    return core::fail(std::move(missing).error());
  }

  std::vector<std::string> unplace, unpark;
  for (const Install& i : installs) {
    const ManagedMod& mod = *i.mod;
    if (const auto gap = missing->find(mod.id); gap != missing->end()) {
      std::string titles;
      for (const std::string& t : gap->second) titles += (titles.empty() ? "" : ", ") + t;
      const std::string text = fmt::format("{} {}: {} can't be installed", mod.name, mod.version, titles);
      core::log::warn(kTarget, "{}: {}; kept as it was", id, text);
      result.notes.push_back(text);
      unplace.push_back(mod.file);
      if (i.previous) {
        unpark.push_back(*i.previous);
        if (const auto at = old.mods.find(mod.id); at != old.mods.end()) result.record.mods[mod.id] = at->second;
      }
      continue;
    }
    result.record.mods[mod.id] = ManagedInstalled{mod.version, mod.file, mod.sha1, mod.size,
                                                  game::managed_dependency_ids(mod)};
    result.changed = true;
  }
  if (!take_out.empty()) result.changed = true;

  VARU_TRY_VOID(restore_managed_files(mods_dir, parking, unplace, unpark));
  for (const std::string& name : parked)
    if (std::find(unpark.begin(), unpark.end(), name) == unpark.end()) remove_quietly(parking / name);
  VARU_TRY_VOID(game::managed_record_write(record_path, result.record));
  VARU_TRY_VOID(content_list(target, ContentFolder::Mods));
  return result;
}

game::ManagedModsUpdater managed_mods_updater(core::Paths paths,
                                              std::function<std::shared_ptr<const InstallServices>()> services) {
  return [paths = std::move(paths), services = std::move(services)](
             const game::ManagedUpdate& call) -> core::Result<game::ManagedOutcome> {
    ContentTarget target =
        icon_cache_dir(paths, call.instance_id, call.game_version, game::Loader::Fabric, call.loader_version);
    target.java_major = call.java_major;
    const auto held = VARU_TRY(pack_lock(target.meta_dir, call.task.cancellation()));
    const auto install = services();
    if (!install) return core::fail(core::CoreError::not_found("The content services"));
    const ManagedSyncResult sync = VARU_TRY(managed_mods_sync(target, *install, call.wanted, call.task, held));
    game::ManagedOutcome outcome{sync.notes, {}, sync.changed};
    for (const auto& [id, entry] : sync.record.mods) outcome.mods[id] = entry.version;
    return outcome;
  };
}

}  // namespace varu::content
