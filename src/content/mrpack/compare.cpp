/*
 * Works out what updating an installed modpack to another version would do, and returns it as a
 * plan; it reads the game folder but changes nothing there. A planner lives for one comparison: it
 * pairs the target's files with the recorded ones, first by path and then by project, and decides
 * in turn on target files, dropped files, overrides and dropped overrides. These steps share a
 * cache of file hashes, the pairing, and a set of claimed names that keeps one file from standing
 * in for two entries. The player's own changes steer the outcome: removed files stay removed
 * unless asked for, disabled ones stay disabled, and edited files are kept or reported as
 * conflicts.
 */
#include "content/mrpack/compare.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "content/util/hash_text.h"
#include "content/util/relative_path.h"
#include "core/util/hash.h"

namespace varu::content {

namespace {

// Override paths below these folders are content, not configuration.
bool in_content_folder(std::string_view path);

}  // namespace

namespace fs = std::filesystem;

namespace {

// Added to the full file name of a mod that is turned off: mods/a.jar becomes mods/a.jar.disabled.
constexpr std::string_view kDisabled = ".disabled";

// "mods/a.jar" gives "mods" and "options.txt" gives an empty view. The result points into the
// argument, so it must not outlive that text.
std::string_view parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Both entries name the same bytes: SHA-512 when both have one, else SHA-1.
bool same_hash(const PackFile& a, const PackFile& b) {
  // When both have a SHA-512 it decides alone, even if the SHA-1 values would agree. Entries with
  // no kind of hash in common count as different.
  if (a.sha512 && b.sha512) return same_hex_text(*a.sha512, *b.sha512);
  if (a.sha1 && b.sha1) return same_hex_text(*a.sha1, *b.sha1);
  return false;
}

// Where an entry's file was found: name is relative to the game folder and includes the disabled
// suffix. by_project is set when it isn't at the recorded path but is another file of the same
// project.
struct Located {
  std::string name;
  bool enabled = true;
  bool by_project = false;
};

// One comparison's working state.
class Planner {
 public:
  // Most arguments are held by reference and must outlive the planner. The lists of choices and
  // removed paths are copied into sets for lookup.
  Planner(const fs::path& game_dir, const PackRecord& installed, const TargetVersion& target,
          const IdentifiedFiles& identified, const UpdateChoices& choices, const core::Endpoints& endpoints)
      : game_dir_(game_dir),
        installed_(installed),
        target_(target),
        choices_(choices),
        endpoints_(endpoints),
        take_pack_(choices.take_pack.begin(), choices.take_pack.end()),
        removed_(installed.removed.begin(), installed.removed.end()) {
    for (const PackFile& f : installed.info.files) pack_paths_.insert(f.path);
    for (const PackFile& f : target.info.files) pack_paths_.insert(f.path);
    // Turns the map from file name to project round, so that the files of one project can be found
    // together.
    for (const auto& [name, project] : identified) by_project_[project].push_back(name);
  }

  // Call it once, since it moves the finished plan out. Pairing must come first, because later
  // steps read the pairs and the taken marks.
  UpdatePlan run() {
    const auto& target_files = target_.info.files;
    const auto& record_files = installed_.info.files;
    // One slot per target file, at the same index. A slot stays empty when the file is skipped or
    // when an override provides the path.
    plan_.targets.assign(target_files.size(), std::nullopt);
    pair_files();
    for (std::size_t i = 0; i < target_files.size(); ++i) plan_target_file(i);
    if (!record_files.empty()) {
      for (std::size_t r = 0; r < record_files.size(); ++r) {
        // A recorded file that no target took has been dropped by the pack, unless its path is now
        // an override; then plan_override decides, and deleting it here would clash with that.
        if (taken_[r] || target_.override_hashes.contains(record_files[r].path)) continue;
        plan_dropped_file(record_files[r]);
      }
    }
    for (const auto& [path, hash] : target_.override_hashes) plan_override(path, hash);
    plan_dropped_overrides();
    for (const auto& t : plan_.targets)
      if (t) plan_.owned.insert(*t);
    // Claimed substitutes count as owned even when they are due for deletion. Overrides are owned
    // under both names, enabled and disabled.
    plan_.owned.insert(claimed_.begin(), claimed_.end());
    for (const auto& [path, hash] : target_.override_hashes) {
      plan_.owned.insert(path);
      plan_.owned.insert(path + std::string(kDisabled));
    }
    return std::move(plan_);
  }

  std::size_t files_hashed() const { return hashed_; }

 private:
  // The joined path when `name` is a regular file (a final link not followed).
  std::optional<fs::path> regular_file_under(std::string_view name) const {
    // A path that can't be joined is treated like a file that isn't there. lstat looks at the last
    // part itself, so a link there doesn't count as regular.
    auto path = join_relative(game_dir_, name);
    if (!path) return std::nullopt;
    struct stat st;
    if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return std::move(*path);
  }

  // A link at `path` (not followed), which writing the override replaces.
  void note_link_at(const std::string& path) {
    const auto joined = join_relative(game_dir_, path);
    struct stat st;
    if (!joined || ::lstat(joined->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
    std::error_code ec;
    // If the link can't be read, the error is ignored and the entry is still recorded, with an
    // empty target.
    plan_.replaced_links.push_back(ReplacedLink{path, fs::read_symlink(*joined, ec).string()});
  }

  // The enabled name is tried first and wins when both exist.
  std::optional<Located> locate_in_instance(const std::string& path) const {
    if (regular_file_under(path)) return Located{path, true, false};
    const std::string disabled = path + std::string(kDisabled);
    if (regular_file_under(disabled)) return Located{disabled, false, false};
    return std::nullopt;
  }

  // Failures are cached as an empty value too, so a file is read at most once per comparison. The
  // returned reference stays valid while other entries are added, as unordered_map never moves its
  // elements.
  const std::optional<core::FileHexPair>& file_hashes_cached(const std::string& name) {
    if (auto at = hashes_.find(name); at != hashes_.end()) return at->second;
    std::optional<core::FileHexPair> pair;
    if (const auto path = regular_file_under(name)) {
      ++hashed_;
      if (auto h = core::hash_file_hex(*path)) pair = std::move(*h);
    }
    return hashes_.emplace(name, std::move(pair)).first->second;
  }

  bool instance_file_matches(const std::string& name, const PackFile& entry) {
    const auto path = regular_file_under(name);
    if (!path) return false;
    // Comparing sizes first avoids hashing a file that can't match. A size of 0 in the entry means
    // this check is left out.
    if (entry.size != 0) {
      std::error_code ec;
      const auto size = fs::file_size(*path, ec);
      if (ec || size != entry.size) return false;
    }
    const auto& pair = file_hashes_cached(name);
    if (!pair) return false;
    if (entry.sha512) return same_hex_text(*entry.sha512, pair->sha512);
    if (entry.sha1) return same_hex_text(*entry.sha1, pair->sha1);
    return false;
  }

  // A file that either version lists by path belongs to that entry and can't stand in for another.
  // The suffix is removed first, so mods/b.jar.disabled is looked up as mods/b.jar.
  bool usable_substitute(const std::string& name) const {
    std::string_view plain = name;
    if (plain.ends_with(kDisabled)) plain.remove_suffix(kDisabled.size());
    return !pack_paths_.contains(std::string(plain)) && !claimed_.contains(name);
  }

  // Finds the recorded file even when the player has replaced it. With mods/a-1.jar recorded and
  // only mods/a-2.jar of the same project in that folder, it returns the latter and claims it, so
  // a second call won't find it again.
  std::optional<Located> locate_recorded_file(const PackFile& recorded) {
    if (auto found = locate_in_instance(recorded.path)) return found;
    const auto project = pack_file_project(recorded, endpoints_);
    if (!project) return std::nullopt;
    const auto names = by_project_.find(*project);
    if (names == by_project_.end()) return std::nullopt;
    const std::string_view parent = parent_of(recorded.path);
    const std::string* best = nullptr;
    // Takes the smallest name among the candidates, so the result doesn't depend on the order in
    // which they were collected.
    for (const std::string& name : names->second)
      if (parent_of(name) == parent && usable_substitute(name) && (!best || name < *best)) best = &name;
    if (!best) return std::nullopt;
    claimed_.insert(*best);
    return Located{*best, !best->ends_with(kDisabled), true};
  }

  void pair_files() {
    const auto& target_files = target_.info.files;
    const auto& record_files = installed_.info.files;
    pairing_.assign(target_files.size(), std::nullopt);
    taken_.assign(record_files.size(), false);
    std::unordered_map<std::string, std::size_t> first_by_path;
    // emplace keeps the first of two records with the same path.
    for (std::size_t r = 0; r < record_files.size(); ++r) first_by_path.emplace(record_files[r].path, r);
    // Equal paths are paired for all targets before projects are looked at, so a project match
    // can't take a record that another target names exactly.
    for (std::size_t i = 0; i < target_files.size(); ++i) {
      const auto at = first_by_path.find(target_files[i].path);
      if (at == first_by_path.end() || taken_[at->second]) continue;
      pairing_[i] = at->second;
      taken_[at->second] = true;
    }
    if (record_files.empty()) return;
    std::vector<std::optional<std::string>> record_projects;
    record_projects.reserve(record_files.size());
    for (const PackFile& f : record_files) record_projects.push_back(pack_file_project(f, endpoints_));
    for (std::size_t i = 0; i < target_files.size(); ++i) {
      if (pairing_[i]) continue;
      const auto project = pack_file_project(target_files[i], endpoints_);
      if (!project) continue;
      const std::string_view parent = parent_of(target_files[i].path);
      for (std::size_t r = 0; r < record_files.size(); ++r) {
        // Pairs a renamed file: a record mods/a-1.jar and a target mods/a-2.jar of one project
        // match, but not when they lie in different folders. A record without a project never
        // equals the target's.
        if (taken_[r] || record_projects[r] != project || parent_of(record_files[r].path) != parent) continue;
        pairing_[i] = r;
        taken_[r] = true;
        break;
      }
    }
  }

  void download(std::size_t i, const std::string& name) {
    plan_.targets[i] = name;
    plan_.downloads.emplace_back(i, name);
  }

  void skip(std::size_t i, const std::string& path) {
    plan_.skipped_paths.push_back(path);
    plan_.report.skipped.push_back(path);
    plan_.skipped_indices.push_back(i);
  }

  void plan_target_file(std::size_t i) {
    const PackFile& entry = target_.info.files[i];
    const std::string& path = entry.path;
    // An override of the same path wins over the listed file, so nothing is downloaded for it.
    if (target_.override_hashes.contains(path)) return;
    if (pairing_[i]) {
      const PackFile& recorded = installed_.info.files[*pairing_[i]];
      const auto found = locate_recorded_file(recorded);
      // The record has the file but the folder doesn't: the player removed it, and it stays away
      // unless restoring was chosen.
      if (!found) {
        if (!choices_.restore_removed) return skip(i, path);
        plan_.report.added.push_back(path);
        return download(i, path);
      }
      // Carries the disabled state over: mods/a-1.jar.disabled updated to mods/a-2.jar is wanted
      // as mods/a-2.jar.disabled.
      const std::string wanted = found->enabled ? path : path + std::string(kDisabled);
      // Two reasons to leave the file alone: it already has the right name and bytes, or the pack
      // didn't change this entry, in which case the player's own version of it stays.
      if ((found->name == wanted && instance_file_matches(found->name, entry)) ||
          (same_hash(recorded, entry) && recorded.path == path)) {
        plan_.targets[i] = found->name;
        return;
      }
      // The download goes to another name, so the old file would otherwise remain beside it. With
      // equal names the download replaces it.
      if (found->name != wanted) plan_.deletions.push_back(found->name);
      plan_.report.updated.push_back(Change{found->name, wanted});
      return download(i, wanted);
    }
    if (const auto found = locate_in_instance(path)) {
      if (instance_file_matches(found->name, entry)) {
        plan_.targets[i] = found->name;
        return;
      }
      // The file keeps the name it was found under, so a disabled one is replaced without being
      // enabled.
      plan_.report.updated.push_back(Change{found->name, found->name});
      return download(i, found->name);
    }
    if (!choices_.restore_removed && removed_.contains(path)) return skip(i, path);
    plan_.report.added.push_back(path);
    download(i, path);
  }

  void plan_dropped_file(const PackFile& recorded) {
    const auto found = locate_recorded_file(recorded);
    if (!found) return;
    // Another version of the same project is removed without a look at its bytes. A file at the
    // recorded path goes only if it is unchanged; otherwise it is reported as kept.
    if (found->by_project || instance_file_matches(found->name, recorded)) {
      plan_.deletions.push_back(found->name);
      plan_.report.removed.push_back(found->name);
    } else {
      plan_.report.kept.push_back(found->name);
    }
  }

  // prev is the name of the file being replaced, or empty for a new one. Configuration files are
  // only counted in the report, while content files are listed by name.
  void write_override_plan(const std::string& path, const std::string& name, const std::optional<std::string>& prev) {
    if (in_content_folder(path)) {
      if (prev) {
        plan_.report.updated.push_back(Change{*prev, name});
      } else {
        plan_.report.added.push_back(name);
      }
    } else {
      ++plan_.report.configs;
    }
    plan_.override_targets.insert_or_assign(path, name);
  }

  // Also looks among the recorded files, so a path that was a download in the old version and is
  // an override in the new one still has a hash to compare with.
  std::optional<std::string> old_override_hash(const std::string& path) const {
    for (const WrittenOverride& o : installed_.info.overrides)
      if (o.path == path) return o.sha512;
    for (const PackFile& f : installed_.info.files)
      if (f.path == path) return f.sha512;
    return std::nullopt;
  }

  // Compares three hashes: what the pack wrote before (old), what is there now (current) and what
  // the new version brings (hash).
  void plan_override(const std::string& path, const std::string& hash) {
    const auto old = old_override_hash(path);
    const auto found = locate_in_instance(path);
    if (!found) {
      // The player deleted a mod or similar that the pack hasn't changed, so it stays deleted. A
      // missing configuration file is written again.
      if (old == hash && in_content_folder(path)) return;
      note_link_at(path);
      return write_override_plan(path, path, std::nullopt);
    }
    const auto& pair = file_hashes_cached(found->name);
    const std::optional<std::string> current = pair ? std::optional(pair->sha512) : std::nullopt;
    if (current == hash) return;
    // An existing options.txt is never overwritten. It is reported as kept only when the pack
    // brings new content for it.
    if (path == "options.txt") {
      if (old != hash) plan_.report.kept.push_back(path);
      return;
    }
    // With old A, current A and new B, the player hasn't touched the file and it is replaced,
    // under its disabled name if it has one.
    if (old && current && *old == *current) return write_override_plan(path, found->name, found->name);
    // With old A, current C and new A, only the player changed it, so there is nothing to report.
    if (old == hash) return;
    // What is left is old A, current C and new B, or a case where the old or current hash isn't
    // known. The path counts as a conflict whichever way the choice goes.
    plan_.conflicts.push_back(path);
    if (take_pack_.contains(path)) {
      plan_.report.replaced.push_back(path);
      plan_.override_targets.insert_or_assign(path, found->name);
    } else {
      plan_.report.kept.push_back(path);
    }
  }

  void plan_dropped_overrides() {
    std::unordered_set<std::string> target_paths;
    for (const PackFile& f : target_.info.files) target_paths.insert(f.path);
    for (const WrittenOverride& o : installed_.info.overrides) {
      // A path that the target still has, as an override or as a listed file, is dealt with by the
      // steps before this one.
      if (target_.override_hashes.contains(o.path) || target_paths.contains(o.path)) continue;
      const auto found = locate_in_instance(o.path);
      if (!found) continue;
      const auto& pair = file_hashes_cached(found->name);
      // Deleted only when its bytes are still those the pack wrote. An edited or unreadable file
      // stays and isn't reported.
      if (!pair || pair->sha512 != o.sha512) continue;
      plan_.deletions.push_back(found->name);
      if (in_content_folder(o.path)) plan_.report.removed.push_back(found->name);
    }
  }

  const fs::path& game_dir_;
  const PackRecord& installed_;
  const TargetVersion& target_;
  const UpdateChoices& choices_;
  const core::Endpoints& endpoints_;
  const std::unordered_set<std::string> take_pack_;
  const std::unordered_set<std::string> removed_;
  std::unordered_set<std::string> pack_paths_;
  std::unordered_map<std::string, std::vector<std::string>> by_project_;
  std::unordered_map<std::string, std::optional<core::FileHexPair>> hashes_;
  // Names used as substitutes; filled by locate_recorded_file, read by usable_substitute, and
  // added to the owned names at the end.
  std::set<std::string> claimed_;
  // For each target index, the index of its record, or empty; taken_ is the other direction and
  // marks the records in use.
  std::vector<std::optional<std::size_t>> pairing_;
  std::vector<bool> taken_;
  std::size_t hashed_ = 0;
  UpdatePlan plan_;
};

}  // namespace

// Reads the project id out of a CDN address: the base followed by /data/P/versions/V/a.jar gives
// "P". The first address of that shape wins; those with another host, an empty id or no versions
// part are passed over.
std::optional<std::string> pack_file_project(const PackFile& file, const core::Endpoints& endpoints) {
  const std::string prefix = endpoints.base(core::Endpoint::ModrinthCdn) + "/data/";
  for (const std::string& url : file.urls) {
    if (!url.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(url).substr(prefix.size());
    const auto slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos) continue;
    if (!rest.substr(slash).starts_with("/versions/")) continue;
    return std::string(rest.substr(0, slash));
  }
  return std::nullopt;
}

namespace {

// The slash is part of each prefix, so "mods/a.jar" and "mods/sub/a.jar" match but
// "mods-old/a.jar" doesn't.
bool in_content_folder(std::string_view path) {
  return path.starts_with("mods/") || path.starts_with("resourcepacks/") || path.starts_with("shaderpacks/");
}

}  // namespace

UpdatePlan plan_pack_update(const fs::path& game_dir, const PackRecord& installed, const TargetVersion& target,
                            const IdentifiedFiles& identified, const UpdateChoices& choices,
                            const core::Endpoints& endpoints, std::size_t* files_hashed) {
  Planner planner(game_dir, installed, target, identified, choices, endpoints);
  UpdatePlan plan = planner.run();
  // The count is known only after run, and a caller that doesn't need it passes null.
  if (files_hashed) *files_hashed = planner.files_hashed();
  return plan;
}

// Announces the stage before the work starts, since hashing large files can take a while.
UpdatePlan compare_with_version(const fs::path& game_dir, const PackRecord& installed, const TargetVersion& target,
                                const IdentifiedFiles& identified, const UpdateChoices& choices,
                                const core::TaskHandle& task, const core::Endpoints& endpoints) {
  task.set_stage(core::Phrase{"comparing", {}, "Comparing with your instance"});
  return plan_pack_update(game_dir, installed, target, identified, choices, endpoints);
}

}  // namespace varu::content

namespace varu::core::json {

Read<content::UpdateChoices> Reader<content::UpdateChoices>::read(const Value& v) {
  content::UpdateChoices c;
  // If a field can't be read, the error is returned here and no partly filled choices get out.
  VARU_TRY_VOID(read_record(v, {.name = "UpdateChoices", .positional = true},
                            {field("takePack", c.take_pack), field("restoreRemoved", c.restore_removed)}));
  return c;
}

}  // namespace varu::core::json
