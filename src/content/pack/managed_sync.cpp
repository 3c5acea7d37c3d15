/*
 * Brings an instance's managed mods in line with a wanted list. ManagedSync compares the last
 * record, the files in the mods folder and the wanted mods, downloads what is due into a staging
 * folder, then swaps files, with the old ones parked at first and not deleted. The mods'
 * dependencies go in as a pack of their own; when that step fails the swap is undone, and a newly
 * installed mod whose required dependencies are missing is put back alone. The record is written
 * near the end, from what the stages collected. The caller must hold the pack lock throughout.
 */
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

// `mod` points into the caller's list of wanted mods, which must outlive the sync.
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
  // With no dependency to install, a state file that can't be read is passed over here; with one,
  // the second read below returns its error.
  if (!any_dependency && (!first_look || first_look->owned.empty())) return std::map<std::string, std::vector<std::string>>{};

  PackSet set;
  std::set<std::string> listed, required;
  for (const ManagedMod& mod : kept)
    for (const game::ManagedDependency& dep : mod.dependencies) {
      // A project named by several mods goes in once, with the first title met. `required` is
      // filled outside that test, so a project optional for one mod and required by another counts
      // as required.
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
  // pack_install() is handed the file and not `state`, so the changes must be on disk before it
  // runs.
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

// One sync of an instance's managed mods, its stages in the order `run`
// takes them; what a stage makes, the later ones use.
class ManagedSync {
 public:
  ManagedSync(const ContentTarget& target, const InstallServices& services, const std::vector<ManagedMod>& wanted,
              const core::TaskHandle& task, const PackLockGuard& held)
      : target_(target),
        services_(services),
        wanted_(wanted),
        task_(task),
        held_(held),
        id_(target.id),
        record_path_(target.meta_dir / game::kManagedRecordFile),
        mods_dir_(target.game_dir / "mods"),
        staging_(target.meta_dir / "staging" / "managed"),
        parking_(target.meta_dir / "staging" / "managed-old") {}

  core::Result<ManagedSyncResult> run() {
    VARU_TRY_VOID(read_listing());
    plan();
    VARU_TRY_VOID(download());
    // The last look at cancellation in run() itself, placed before swap() starts moving mod files;
    // up to here the downloads have gone to the staging folder alone.
    if (task_.is_cancelled()) return core::fail(core::CoreError::cancelled());
    VARU_TRY_VOID(swap());
    VARU_TRY_VOID(install_dependencies());
    VARU_TRY_VOID(settle());
    return std::move(result_);
  }

 private:
  // The last record and the mods folder as it is now.
  core::Status read_listing() {
    old_ = VARU_TRY(game::managed_record_read(record_path_));
    VARU_TRY_VOID(content_list(target_, ContentFolder::Mods));
    const DeclarationContext declarations = declaration_cache_for_install(
        target_.cache_dir, target_.loader, services_.modrinth, services_.modrinth->http(), services_.downloads);
    listed_ = VARU_TRY(pack_mods_index(target_, declarations));
    return {};
  }

  // The plan: the record's files no longer wanted are taken out; a wanted mod
  // another file already gives is left to it; one turned off or in place as
  // recorded is kept; the rest are installed.
  void plan() {
    // These entries are not copied to result_.record, which starts empty, so they drop out of the
    // record when it is written.
    for (const auto& [key, entry] : old_.mods)
      if (std::none_of(wanted_.begin(), wanted_.end(), [&](const ManagedMod& m) { return m.id == key; }))
        take_out_.push_back(entry.file);
    for (const ManagedMod& mod : wanted_) plan_mod(mod);
  }

  void plan_mod(const ManagedMod& mod) {
    const auto at = old_.mods.find(mod.id);
    const ManagedInstalled* entry = at == old_.mods.end() ? nullptr : &at->second;
    // Matches on the mod ids a jar declares, not on file names. The record's own file is skipped,
    // or a managed mod would find itself and be taken for a foreign copy. Disabled files don't
    // count.
    const auto copy = std::find_if(listed_.begin(), listed_.end(), [&](const ScannedMod& f) {
      if (!f.enabled || (entry && f.name == entry->file)) return false;
      return std::any_of(f.declared.mods.begin(), f.declared.mods.end(),
                         [&](const ModVersion& m) { return m.id == mod.mod_id; });
    });
    if (copy != listed_.end()) {
      core::log::info(kTarget, "{}: {} is already there as {}, left alone", id_, mod.name, copy->name);
      result_.record.foreign[mod.id] = copy->name;
      if (entry) take_out_.push_back(entry->file);
      return;
    }
    if (!entry) {
      installs_.push_back({&mod, staging_ / mod.file, std::nullopt});
      return;
    }
    // For a record of `a.jar` this looks for `a.jar.disabled`. It comes before the hash test, so a
    // mod turned off keeps its old version and entry even when a newer one is wanted.
    if (file_exists(mods_dir_ / (entry->file + ".disabled"))) {
      result_.notes.push_back(fmt::format("{} {}: turned off", mod.name, entry->version));
      result_.record.mods[mod.id] = *entry;
      return;
    }
    // The recorded SHA-1 is compared, and the file on disk is not hashed. The dependency ids are
    // refreshed from the wanted mod because they can change while the jar stays the same.
    if (entry->sha1 == mod.sha1 && file_exists(mods_dir_ / entry->file)) {
      ManagedInstalled kept = *entry;
      kept.dependencies = game::managed_dependency_ids(mod);
      result_.record.mods[mod.id] = std::move(kept);
      return;
    }
    // Reached for a new hash or a recorded file that is gone. With `a-1.jar` recorded and
    // `a-2.jar` wanted, the install carries `a-1.jar` as the file to replace.
    installs_.push_back({&mod, staging_ / mod.file, entry->file});
  }

  // Downloads, each checked by SHA-512 and then SHA-1 before anything is placed.
  core::Status download() {
    if (installs_.empty()) return {};
    task_.set_stage(core::Phrase{"downloading", {}, "Downloading"});
    std::error_code ec;
    fs::create_directories(staging_, ec);
    if (ec) return core::fail(core::CoreError::io(staging_, ec));
    for (const Install& install : installs_) VARU_TRY_VOID(download_one(install));
    return {};
  }

  core::Status download_one(const Install& install) {
    const ManagedMod& mod = *install.mod;
    remove_quietly(install.staged);
    // Leftovers of an earlier run go first, the partial download too, so the new download doesn't
    // build on old bytes.
    remove_quietly(core::download_temp_path(install.staged));
    std::array<std::uint8_t, 64> sha512{};
    VARU_TRY_VOID(core::parse_hex_digest(mod.sha512, sha512));
    core::DownloadItem item;
    item.size = mod.size;
    item.urls = {mod.url};
    item.dest = install.staged.string();
    item.digest = core::Digest(core::HashKind::Sha512, sha512);
    VARU_TRY_VOID(core::download_file(*services_.downloads, std::move(item), task_));
    // The record keeps the SHA-1 and plan_mod() compares it on the next run, so it is proven
    // against the file here. The comparison is of text, so the wanted hash must be spelled as
    // digest_hex() writes it.
    const auto sha1 = core::hash_file(install.staged, core::HashKind::Sha1);
    if (!sha1) return core::fail(sha1.error());
    const std::string actual = core::digest_hex(sha1->digest);
    if (actual != mod.sha1) {
      remove_quietly(install.staged);
      return core::fail(core::CoreError::hash_mismatch(mod.file, mod.sha1, actual));
    }
    return {};
  }

  // The swap. Files moved before a failure stay moved.
  core::Status swap() {
    if (!installs_.empty()) {
      std::vector<const ManagedMod*> names;
      for (const Install& i : installs_) names.push_back(i.mod);
      const std::string joined = joined_names(names);
      task_.set_stage(core::Phrase{"installingMod", {{"name", joined}}, fmt::format("Installing {}", joined)});
    }
    std::vector<Placement> placements;
    // An empty string for `previous` means there is no old file. The list may be empty as well:
    // the swap still runs, since files may have to be taken out.
    for (const Install& i : installs_) placements.push_back({i.mod->file, i.staged, i.previous.value_or("")});
    parked_ = VARU_TRY(swap_managed_files(mods_dir_, parking_, placements, take_out_));
    return {};
  }

  // The dependencies of the mods that stay managed; when they fail, the
  // swap is undone.
  core::Status install_dependencies() {
    std::vector<ManagedMod> kept;
    for (const ManagedMod& mod : wanted_) {
      // plan_mod() put each wanted mod in foreign, record.mods or installs_. Mods left to a
      // foreign copy are passed over, so their dependencies aren't installed here; mods turned off
      // stay in.
      if (result_.record.foreign.contains(mod.id)) continue;
      const bool installing =
          std::any_of(installs_.begin(), installs_.end(), [&](const Install& i) { return i.mod->id == mod.id; });
      if (installing || result_.record.mods.contains(mod.id)) kept.push_back(mod);
    }
    auto missing = managed_dependencies_install(target_, services_, kept, task_, held_);
    if (!missing) {
      std::vector<std::string> unplace;
      for (const Install& i : installs_) unplace.push_back(i.mod->file);
      // Takes out the new files and puts back everything parked. The record hasn't been written
      // yet, so the old one still describes the files put back. The dependency step's error is
      // returned, unless the undo itself fails and returns its own.
      VARU_TRY_VOID(restore_managed_files(mods_dir_, parking_, unplace, parked_));
      VARU_TRY_VOID(content_list(target_, ContentFolder::Mods));
      return core::fail(std::move(missing).error());
    }
    missing_ = std::move(*missing);
    return {};
  }

  // A mod whose required dependencies can't all be installed is put back as
  // it was; the others are recorded. The parked files not put back go, and
  // the record is written.
  core::Status settle() {
    std::vector<std::string> unplace, unpark;
    for (const Install& i : installs_) {
      const ManagedMod& mod = *i.mod;
      if (const auto gap = missing_.find(mod.id); gap != missing_.end()) {
        std::string titles;
        for (const std::string& t : gap->second) titles += (titles.empty() ? "" : ", ") + t;
        const std::string text = fmt::format("{} {}: {} can't be installed", mod.name, mod.version, titles);
        core::log::warn(kTarget, "{}: {}; kept as it was", id_, text);
        result_.notes.push_back(text);
        unplace.push_back(mod.file);
        // With `a-1.jar` updated to `a-2.jar`, the new file is unplaced, the old one unparked and
        // its entry kept. A first install has nothing to go back to: it stays out of the record,
        // and the next sync plans it again if it is still wanted.
        if (i.previous) {
          unpark.push_back(*i.previous);
          if (const auto at = old_.mods.find(mod.id); at != old_.mods.end()) result_.record.mods[mod.id] = at->second;
        }
        continue;
      }
      result_.record.mods[mod.id] =
          ManagedInstalled{mod.version, mod.file, mod.sha1, mod.size, game::managed_dependency_ids(mod)};
      result_.changed = true;
    }
    if (!take_out_.empty()) result_.changed = true;

    VARU_TRY_VOID(restore_managed_files(mods_dir_, parking_, unplace, unpark));
    for (const std::string& name : parked_)
      if (std::find(unpark.begin(), unpark.end(), name) == unpark.end()) remove_quietly(parking_ / name);
    // Written after the files have settled, so a failed restore above leaves the old record.
    VARU_TRY_VOID(game::managed_record_write(record_path_, result_.record));
    VARU_TRY_VOID(content_list(target_, ContentFolder::Mods));
    return {};
  }

  const ContentTarget& target_;
  const InstallServices& services_;
  const std::vector<ManagedMod>& wanted_;
  const core::TaskHandle& task_;
  const PackLockGuard& held_;
  const std::string& id_;
  const fs::path record_path_;
  const fs::path mods_dir_;
  const fs::path staging_;
  const fs::path parking_;

  // Filled stage by stage: read_listing() sets the first two, plan() starts the next three, swap()
  // sets parked_ and install_dependencies() missing_. Later stages read what earlier ones set, so
  // the order in run() matters.
  ManagedRecord old_;
  std::vector<ScannedMod> listed_;
  ManagedSyncResult result_;
  std::vector<std::string> take_out_;
  std::vector<Install> installs_;
  std::vector<std::string> parked_;
  std::map<std::string, std::vector<std::string>> missing_;
};

}  // namespace

core::Result<ManagedSyncResult> managed_mods_sync(const ContentTarget& target, const InstallServices& services,
                                                  const std::vector<ManagedMod>& wanted, const core::TaskHandle& task,
                                                  const PackLockGuard& held) {
  VARU_DCHECK(held.owns_lock());
  return ManagedSync(target, services, wanted, task, held).run();
}

game::ManagedModsUpdater managed_mods_updater(core::Paths paths,
                                              std::function<std::shared_ptr<const InstallServices>()> services) {
  // The function owns `paths` and `services`, so it can be called after this one returns.
  // `services` is asked anew on each call, once the lock is held, and may answer null.
  return [paths = std::move(paths), services = std::move(services)](
             const game::ManagedUpdate& call) -> core::Result<game::ManagedOutcome> {
    ContentTarget target =
        icon_cache_dir(paths, call.instance_id, call.game_version, game::Loader::Fabric, call.loader_version);
    target.java_major = call.java_major;
    // Waits under the task's cancellation, so cancelling ends the wait with an error. `held` lives
    // to the end of the call, which covers the whole sync.
    const auto held = VARU_TRY(pack_lock(target.meta_dir, call.task.cancellation()));
    const auto install = services();
    if (!install) return core::fail(core::CoreError::not_found("The content services"));
    const ManagedSyncResult sync = VARU_TRY(managed_mods_sync(target, *install, call.wanted, call.task, held));
    game::ManagedOutcome outcome{sync.notes, {}, sync.changed};
    // Mods left to a foreign copy are in record.foreign and so not in the outcome; ones turned off
    // are in it, with their recorded version.
    for (const auto& [id, entry] : sync.record.mods) outcome.mods[id] = entry.version;
    return outcome;
  };
}

}  // namespace varu::content
