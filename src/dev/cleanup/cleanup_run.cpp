/*
 * Measures the items of a clean-up plan, carries them out unless it is a dry run, and turns the
 * outcome into a report and its printable lines. Both kinds of run describe an item as ItemStats
 * (the files that lose a name, the file that gains a link), and tally_freed weighs these against
 * hard link counts to get the freed bytes. A real run goes through apply_cleanup, which links
 * before it removes and gathers failures as text instead of stopping. Items with a held folder are
 * looked at and removed through that handle, the others by path.
 */
#include "dev/cleanup/cleanup_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <system_error>

#include "core/command_error.h"
#include "core/ignore.h"
#include "core/util/tree_walk.h"
#include "dev/records/server_folder.h"

namespace varu::dev {
namespace fs = std::filesystem;

namespace {

MeasuredFile measured(const struct stat& st) {
  // A link count of 0 is raised to 1: tally_freed compares it with a removal count that starts at
  // 1, so a 0 could never match and the bytes would be lost from the total.
  return MeasuredFile{{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                      std::max<std::uint64_t>(1, st.st_nlink),
                      static_cast<std::uint64_t>(st.st_size)};
}

// The regular files at `path` and below it, links and special files neither
// followed nor counted; each folder by its name in the one above, at any
// depth (core::TreeWalk).
void collect_into(const fs::path& path, std::vector<MeasuredFile>& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    out.push_back(measured(st));
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  // O_NOFOLLOW repeats the lstat check at the open itself: a folder swapped for a link between the
  // two calls fails to open and adds nothing.
  base::UniqueFd top(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) return;
  const core::TreeWalk::Visit visit{
      .entry = [&](int dir, const core::TreeEntry& e, std::string_view) -> core::Result<std::optional<base::UniqueFd>> {
        if (S_ISREG(e.st.st_mode)) out.push_back(measured(e.st));
        if (!S_ISDIR(e.st.st_mode)) return std::nullopt;
        base::UniqueFd sub(::openat(dir, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) return std::nullopt;  // changed since it was listed
        return sub;
      },
  };
  // A folder moved away meanwhile ends the count there: what it holds is no longer the item's.
  core::ignore(core::TreeWalk::run(std::move(top), path, visit), "a count of the files an item frees");
}

// An I/O error gives only its source text, as apply_cleanup puts the item's path in front; other
// errors use their full wording.
std::string error_text(const core::CoreError& error) {
  if (const auto* io = error.get<core::IoError>()) return io->source.text;
  return error.to_string();
}

// Removes a path as itself: a folder with everything below it (at any
// depth, within a few descriptors), anything else (a symbolic link
// included) as one entry, never followed. Gone already counts as done.
std::optional<std::string> remove_path(const fs::path& path) {
  auto removed = core::remove_tree(path);
  if (!removed) return error_text(removed.error());
  return std::nullopt;
}

// The regular file an item in a held folder names, looked at in its own
// folder reached with no link at any part; nothing for anything else.
std::vector<MeasuredFile> collect_held_file(const core::FolderHandle& folder, const fs::path& relative) {
  // For "logs/a.log.gz" this opens "logs" below the held folder and then looks at "a.log.gz" in
  // it. O_PATH is enough for fstatat and needs no read permission on the folder.
  const base::UniqueFd dir = folder.open_beneath_no_links(relative.parent_path(), O_PATH | O_DIRECTORY);
  struct stat st {};
  if (!dir || ::fstatat(dir.get(), relative.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return {};
  return {measured(st)};
}

// Removes an item of a held folder through it, as itself.
std::optional<std::string> remove_held(const CleanupItem& item) {
  auto removed = item.folder->remove(item.relative);
  if (!removed) return error_text(removed.error());
  // A result holding false is no error value, yet the item wasn't removed, so it has to be turned
  // into a failure text here or it would be counted as done.
  if (!*removed)
    return core::error_user_message(
        leads_out_error(*item.folder, item.relative, fmt::format("remove {}", item.relative.generic_string())));
  return std::nullopt;
}

}  // namespace

// Adds up items, not the files inside them: a removed client folder counts once, whatever it held.
std::uint64_t CleanupReport::total_files() const {
  std::uint64_t total = 0;
  for (const KindTally& k : kinds) total += k.files;
  return total;
}

// A missing path gives an empty list. A file with two names below `path` is listed twice, which
// tally_freed needs to see both of its links go.
std::vector<MeasuredFile> collect_file_ids(const fs::path& path) {
  std::vector<MeasuredFile> files;
  collect_into(path, files);
  return files;
}

// Has to run before the item is applied, since a removed path has nothing left to list and a
// relinked target is already the new link. `files` holds what loses a name, `source` the file that
// gains one.
ItemStats measure_item(const CleanupItem& item) {
  ItemStats stats{.kind = item.kind, .action = item.action, .path = item.path};
  switch (item.action) {
    case CleanupAction::Remove:
      stats.files = item.folder ? collect_held_file(*item.folder, item.relative) : collect_file_ids(item.path);
      break;
    case CleanupAction::Relink: {
      stats.kind = CleanupKind::ClientDownloads;
      stats.source = file_id_of(item.path);
      struct stat st {};
      // Only a regular file counts as replaced; without this check a folder at the target would be
      // walked and its contents counted.
      if (::lstat(item.target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) stats.files = collect_file_ids(item.target);
      break;
    }
    case CleanupAction::Cache:
      stats.kind = CleanupKind::PackCached;
      stats.source = file_id_of(item.path);
      break;
  }
  return stats;
}

// Adds up items and freed bytes by kind. `noted` maps a cache path to the file a Cache item puts
// there, for relinks whose source couldn't be identified when they were measured.
std::array<KindTally, kReportedKinds> tally_freed(const std::vector<ItemStats>& counted,
                                                  const std::vector<std::pair<fs::path, FileId>>& noted) {
  auto noted_under = [&](const fs::path& path) -> std::optional<FileId> {
    for (const auto& [p, id] : noted) {
      if (p == path) return id;
    }
    return std::nullopt;
  };
  // Links the run adds to a file: the cache's link to a client copy, a
  // client's link to the cached file.
  std::map<FileId, std::uint64_t> links_made;
  for (const ItemStats& item : counted) {
    std::optional<FileId> id = item.source;
    if (!id && item.action == CleanupAction::Relink) id = noted_under(item.path);
    if (id) ++links_made[*id];
  }
  std::array<KindTally, kReportedKinds> kinds{};
  for (std::size_t i = 0; i < kReportedKinds; ++i) kinds[i].kind = static_cast<CleanupKind>(i);
  std::map<FileId, std::uint64_t> removed;
  for (const ItemStats& item : counted) {
    // Caching frees nothing by itself; its new link has already been counted in `links_made`.
    if (item.kind == CleanupKind::PackCached) continue;
    KindTally& tally = kinds[static_cast<std::size_t>(item.kind)];
    ++tally.files;
    for (const MeasuredFile& file : item.files) {
      // A two-link file with both names in a removed folder reaches 1, then 2, and its size is
      // added once, at 2. A one-link client copy that also enters the cache needs 1 + 1 = 2
      // removals, so removing just the copy frees nothing.
      std::uint64_t count = ++removed[file.id];
      auto made = links_made.find(file.id);
      std::uint64_t extra = made == links_made.end() ? 0 : made->second;
      // A file's bytes go when its last link goes, not while another still holds it.
      if (count == file.links + extra) tally.bytes += file.size;
    }
  }
  return kinds;
}

CleanupReport build_cleanup_report(const std::array<KindTally, kReportedKinds>& kinds,
                                   std::vector<std::string> errors, std::uint64_t kept_packs,
                                   std::uint64_t kept_bytes) {
  CleanupReport report;
  report.kinds = kinds;
  for (const KindTally& k : kinds) report.freed_bytes += k.bytes;
  report.errors = std::move(errors);
  report.kept_packs = kept_packs;
  report.kept_bytes = kept_bytes;
  return report;
}

// Cache items go first because a relink's source may be the cache file they create. Removals go
// last, so that none can take away a file that is still to be linked. Within one action the plan's
// order stays.
CleanupReport apply_cleanup(const CleanupPlan& plan) {
  std::vector<const CleanupItem*> order;
  order.reserve(plan.items.size());
  for (CleanupAction action : {CleanupAction::Cache, CleanupAction::Relink, CleanupAction::Remove}) {
    for (const CleanupItem& item : plan.items) {
      if (item.action == action) order.push_back(&item);
    }
  }
  std::vector<ItemStats> counted;
  std::vector<std::pair<fs::path, FileId>> noted;
  // What the planning refused heads the error list, ahead of failures met here.
  std::vector<std::string> errors = plan.refused;
  for (const CleanupItem* item : order) {
    ItemStats stats = measure_item(*item);
    std::optional<std::string> failure;
    if (item->action == CleanupAction::Remove) {
      failure = item->folder ? remove_held(*item) : remove_path(item->path);
      if (failure) failure = fmt::format("{}: {}", item->path.string(), *failure);
    } else {
      // Only a Cache item may fall back to a copy; a relink that made another copy would save no
      // space.
      bool allow_copy = item->action == CleanupAction::Cache;
      if (auto placed = place_link(item->path, item->target, allow_copy); !placed) {
        failure = fmt::format("{}: {}", item->target.string(), error_text(placed.error()));
      } else if (item->action == CleanupAction::Cache && stats.source) {
        noted.emplace_back(item->target, *stats.source);
      }
    }
    // A failed item is left out of the tally altogether, so a folder removed only in part adds
    // neither to the count nor to the freed bytes.
    if (failure) {
      errors.push_back(std::move(*failure));
      continue;
    }
    counted.push_back(std::move(stats));
  }
  return build_cleanup_report(tally_freed(counted, noted), std::move(errors), plan.kept_packs, plan.kept_bytes);
}

// A dry run measures the plan's items without applying them, and its errors are just the plan's
// refusals.
CleanupReport run_cleanup(const CleanupPlan& plan, bool dry_run) {
  auto start = std::chrono::steady_clock::now();
  CleanupReport report;
  if (!dry_run) {
    report = apply_cleanup(plan);
  } else {
    // Nothing is placed in the cache on a dry run, so a relink from a file yet to be cached finds
    // no source there. Noting the client copy's identity under the cache path lets tally_freed
    // credit the link to that copy.
    std::vector<std::pair<fs::path, FileId>> noted;
    for (const CleanupItem& item : plan.items) {
      if (item.action != CleanupAction::Cache) continue;
      if (auto id = file_id_of(item.path)) noted.emplace_back(item.target, *id);
    }
    std::vector<ItemStats> measured;
    measured.reserve(plan.items.size());
    for (const CleanupItem& item : plan.items) measured.push_back(measure_item(item));
    report = build_cleanup_report(tally_freed(measured, noted), plan.refused, plan.kept_packs, plan.kept_bytes);
  }
  report.dry_run = dry_run;
  report.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  return report;
}

// Units step by 1024, with one decimal below 10 and none from there on: 1536 gives "1.5 KB", 20480
// gives "20 KB".
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::array<std::string_view, 4> kUnits = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Stops at the last unit, so larger sizes stay in TB instead of indexing past the array.
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  if (value < 10.0) return fmt::format("{:.1f} {}", value, kUnits[unit]);
  return fmt::format("{:.0f} {}", value, kUnits[unit]);
}

std::vector<std::string> format_cleanup_line(const CleanupReport& report) {
  // In the order of CleanupKind's values, as `kinds[i]` holds kind i; index 2, the old clients, is
  // the one counted in folders below.
  static constexpr std::array<std::string_view, kReportedKinds> kNames = {
      "server logs", "crash reports", "old test clients", "test client logs", "test client downloads"};
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < kReportedKinds; ++i) {
    const KindTally& k = report.kinds[i];
    // Decided by the item count, not the bytes: removing one link of a file that lives on
    // elsewhere still shows as "1 file, 0 B".
    if (k.files == 0) {
      lines.push_back(fmt::format("{}: nothing", kNames[i]));
      continue;
    }
    lines.push_back(fmt::format("{}: {} {}{}, {}", kNames[i], k.files, i == 2 ? "folder" : "file",
                                k.files == 1 ? "" : "s", size_text(k.bytes)));
  }
  lines.push_back(fmt::format("shared pack cache: {} pack{}, {} (kept)", report.kept_packs,
                              report.kept_packs == 1 ? "" : "s", size_text(report.kept_bytes)));
  for (const std::string& error : report.errors) lines.push_back(fmt::format("couldn't remove {}", error));
  if (report.dry_run) {
    lines.push_back(fmt::format("would free {} (dry run: nothing changed)", size_text(report.freed_bytes)));
  } else {
    lines.push_back(fmt::format("freed {} in {:.1f} s", size_text(report.freed_bytes),
                                static_cast<double>(report.elapsed_ms) / 1000.0));
  }
  return lines;
}

}  // namespace varu::dev
