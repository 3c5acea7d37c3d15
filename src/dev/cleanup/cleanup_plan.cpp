/*
 * Decides which old server logs, crash reports, client folders, client logs and resource pack
 * copies should go, and writes the decisions into a `CleanupPlan`. The planning functions only
 * read the disk and append to the plan; `run_cleanup` or `apply_cleanup` receives it afterwards.
 * Server files are listed through a held folder handle and keep it in their items, while client
 * files are planned by plain path. `select_expired` holds the common rule of age and count. What
 * can't be listed within a server's folder is noted in `refused` instead of stopping the pass.
 */
#include "dev/cleanup/cleanup_plan.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "base/ascii.h"
#include "core/command_error.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/hash.h"
#include "core/util/utf8.h"
#include "dev/clients/run_record.h"
#include "dev/process/server_files.h"
#include "dev/records/server_folder.h"

namespace varu::dev {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_dev::cleanup";
// Count and age work together: something goes only if it is beyond the newest ten and also older
// than three days.
constexpr std::size_t kKeepClientFolders = 10;
constexpr std::uint32_t kClientFolderDays = 3;
constexpr std::size_t kKeepClientLogs = 10;
constexpr std::uint32_t kClientLogDays = 3;
constexpr FileTimeNs kNsPerSecond = 1'000'000'000;

FileTimeNs ns_of(const timespec& t) { return static_cast<FileTimeNs>(t.tv_sec) * kNsPerSecond + t.tv_nsec; }

// Uses lstat, so a link is described as itself and never as its target. Any failure, not just a
// missing file, gives none, and callers then skip the path.
std::optional<struct stat> own_stat(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// False for a link to a folder, which keeps the listings below from walking out through one.
bool is_dir(const fs::path& path) {
  auto st = own_stat(path);
  return st && S_ISDIR(st->st_mode);
}

// The regular files of `dir` whose names end with `suffix`, with their times.
std::vector<std::pair<fs::path, FileTimeNs>> files_ending(const fs::path& dir, std::string_view suffix) {
  std::vector<std::pair<fs::path, FileTimeNs>> out;
  if (!is_dir(dir)) return out;
  for (const std::string& name : folder_entry_names(dir)) {
    // Names that aren't valid UTF-8 are left alone, and so is anything that isn't a regular file.
    if (!name.ends_with(suffix) || !core::utf8_valid(name)) continue;
    fs::path path = dir / name;
    auto st = own_stat(path);
    if (!st || !S_ISREG(st->st_mode)) continue;
    out.emplace_back(std::move(path), ns_of(st->st_mtim));
  }
  return out;
}

// The regular files directly in the folder `dir` of a server's held folder
// whose names end with `suffix`, with their times, listed through it: a
// `dir` that is a link isn't followed (one leading out is refused, in the
// plan), and its entries' paths are from the held folder.
std::vector<std::pair<fs::path, FileTimeNs>> held_files_ending(const core::FolderHandle& folder, const fs::path& dir,
                                                               std::string_view suffix, CleanupPlan& plan) {
  std::vector<std::pair<fs::path, FileTimeNs>> out;
  auto listed = folder.list(dir);
  if (!listed) {
    // A missing folder is normal and passes silently, as does a `dir` that isn't a folder. Every
    // other failure is put in the plan, so the user learns that these files weren't looked at.
    const auto* io = listed.error().get<core::IoError>();
    if (!io ||
        (io->source.code != std::errc::no_such_file_or_directory && io->source.code != std::errc::not_a_directory))
      plan.refused.push_back(
          fmt::format("{}: {}", (folder.path() / dir).string(), core::error_user_message(listed.error())));
    return out;
  }
  // The call succeeded but gave no listing. Only a path that leads out of the server's folder is
  // reported; otherwise the result is just empty.
  if (!*listed) {
    if (folder.way_out(dir))
      plan.refused.push_back(
          fmt::format("{}: {}", (folder.path() / dir).string(),
                      core::error_user_message(leads_out_error(
                          folder, dir, fmt::format("remove the old files in {}", dir.generic_string())))));
    return out;
  }
  // A folder on another mount (a tmpfs for the logs, a bind mount) is left as it is, and said.
  if (auto mount = folder.mount_inside(dir); mount && *mount && **mount == dir) {
    plan.refused.push_back(
        fmt::format("{}: {}", (folder.path() / dir).string(),
                    core::error_user_message(core::mount_inside_error(folder.path() / dir, folder.path()))));
    return out;
  }
  for (const core::FolderHandle::Entry& entry : **listed) {
    if (!entry.name.ends_with(suffix) || !core::utf8_valid(entry.name) || !S_ISREG(entry.st.st_mode)) continue;
    out.emplace_back(dir / entry.name, ns_of(entry.st.st_mtim));
  }
  return out;
}

// Each item shares ownership of the handle, so the folder stays held for as long as the plan has
// items in it. `relative` names the file from that folder, and `path` is the full path.
void add_held_removals(const std::shared_ptr<const core::FolderHandle>& folder, const std::vector<fs::path>& relatives,
                       CleanupKind kind, CleanupPlan& plan) {
  for (const fs::path& relative : relatives) {
    plan.items.push_back(CleanupItem{.action = CleanupAction::Remove,
                                     .kind = kind,
                                     .path = folder->path() / relative,
                                     .folder = folder,
                                     .relative = relative});
  }
}

// These items carry no held folder, only the full path.
void add_removals(const std::vector<fs::path>& paths, CleanupKind kind, CleanupPlan& plan) {
  for (const fs::path& path : paths) {
    plan.items.push_back(CleanupItem{.action = CleanupAction::Remove, .kind = kind, .path = path});
  }
}

// A copy in a client's downloads. With `kept` false its whole folder is already planned for
// removal, but the copy can still be the source for the cache.
struct PoolCopy {
  ServerPackFile file;
  bool kept = false;  // the candidate's folder stays
};

// A version that stays, with the path it has in the cache. That file may not exist yet if the plan
// is still to put it there; `id` is then the id of the source copy.
struct KeptVersion {
  fs::path cached;
  std::optional<FileId> id;
};

bool time_newer(FileTimeNs a, FileTimeNs b) { return a > b; }

// Keeps up to two versions of each pack in the cache, fills the cache from client copies where it
// lacks one, and points the remaining clients' copies at the cached files. It works on folders
// that `plan_client_cleanup` has already filtered, so it doesn't look at running clients.
void plan_packs(const fs::path& cache, const std::vector<std::pair<const ClientFolder*, bool>>& candidates,
                CleanupPlan& plan) {
  PackScan cached = scan_pack_folder(cache);
  add_removals(cached.strays, CleanupKind::ClientDownloads, plan);

  std::vector<PoolCopy> pool;
  for (const auto& [folder, kept] : candidates) {
    PackScan scan = scan_pack_folder(folder->path / "downloads");
    // Strays in a folder that goes as a whole need no items of their own.
    if (kept) add_removals(scan.strays, CleanupKind::ClientDownloads, plan);
    for (ServerPackFile& file : scan.packs) pool.push_back(PoolCopy{std::move(file), kept});
  }

  // Versions by pack folder (byte order), each with its newest time over every copy.
  std::map<std::string, std::map<std::string, FileTimeNs>> versions;
  auto note_version = [&](const ServerPackFile& f) {
    // The newest time over all copies counts, so a version downloaded again by one client ranks as
    // recent even if the cached file is old.
    auto [it, fresh] = versions[f.folder].try_emplace(f.name, ns_of(f.modified));
    if (!fresh) it->second = std::max(it->second, ns_of(f.modified));
  };
  for (const ServerPackFile& f : cached.packs) note_version(f);
  for (const PoolCopy& c : pool) note_version(c.file);

  // The pointer refers into `cached.packs`, which isn't changed after the scan.
  auto cached_file = [&](const std::string& folder, const std::string& name) -> const ServerPackFile* {
    for (const ServerPackFile& f : cached.packs) {
      if (f.folder == folder && f.name == name) return &f;
    }
    return nullptr;
  };

  std::map<std::pair<std::string, std::string>, KeptVersion> kept;
  for (const auto& [folder, names] : versions) {
    std::vector<std::pair<std::string, FileTimeNs>> order(names.begin(), names.end());
    // Newest first; equal times fall back to the greater name, so the same files always give the
    // same choice.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      if (a.second != b.second) return time_newer(a.second, b.second);
      return a.first > b.first;
    });
    std::size_t kept_here = 0;
    for (const auto& [name, time] : order) {
      // Only a version that was really kept takes up a place. If the newest has no usable copy,
      // the second and third newest can both stay.
      if (kept_here == 2) break;
      // A version already in the cache is kept by its name, without hashing it again.
      if (const ServerPackFile* in_cache = cached_file(folder, name)) {
        plan.kept_packs += 1;
        plan.kept_bytes += in_cache->size;
        kept[{folder, name}] = KeptVersion{in_cache->path, in_cache->id};
        ++kept_here;
        continue;
      }
      std::vector<const PoolCopy*> copies;
      for (const PoolCopy& c : pool) {
        if (c.file.folder == folder && c.file.name == name) copies.push_back(&c);
      }
      // A stable sort leaves copies of equal time in the order of their client folders.
      std::stable_sort(copies.begin(), copies.end(), [](const PoolCopy* a, const PoolCopy* b) {
        return time_newer(ns_of(a->file.modified), ns_of(b->file.modified));
      });
      for (const PoolCopy* copy : copies) {
        auto digest = core::hash_file(copy->file.path, core::HashKind::Sha1);
        // A copy that can't be read, or whose SHA-1 isn't its file name, is passed over and the
        // next newest is tried. This keeps a partial or altered download from becoming the shared
        // file. The name may use either case.
        if (!digest) continue;
        std::string hex = core::digest_hex(digest->digest);
        if (hex != base::lower_ascii(name)) continue;
        fs::path target = cache / folder / name;
        plan.items.push_back(CleanupItem{.action = CleanupAction::Cache,
                                         .kind = CleanupKind::PackCached,
                                         .path = copy->file.path,
                                         .target = target});
        plan.kept_packs += 1;
        plan.kept_bytes += copy->file.size;
        // Remembering the source's id means the last loop won't plan a relink of the very copy the
        // cache is filled from.
        kept[{folder, name}] = KeptVersion{target, copy->file.id};
        ++kept_here;
        break;
      }
    }
  }

  for (const ServerPackFile& f : cached.packs) {
    if (!kept.contains({f.folder, f.name})) add_removals({f.path}, CleanupKind::ClientDownloads, plan);
  }
  for (const PoolCopy& c : pool) {
    if (!c.kept) continue;  // its folder goes as a whole
    auto it = kept.find({c.file.folder, c.file.name});
    // Either two newer versions were kept or no copy had the right digest; the client's copy goes
    // in both cases.
    if (it == kept.end()) {
      add_removals({c.file.path}, CleanupKind::ClientDownloads, plan);
      continue;
    }
    if (it->second.id && *it->second.id == c.file.id) continue;  // already the cached file
    // The roles are reversed from a Cache item: `path` is the cached file and `target` the
    // client's copy.
    plan.items.push_back(CleanupItem{.action = CleanupAction::Relink,
                                     .kind = CleanupKind::ClientDownloads,
                                     .path = it->second.cached,
                                     .target = c.file.path});
  }
}

}  // namespace

// Wall-clock time, because it is compared with the modification times that stat reports.
FileTimeNs now_file_time() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Lists real folders only, each with an estimate of when it was last used.
std::vector<ClientFolder> list_client_folders(const fs::path& clients) {
  std::vector<ClientFolder> folders;
  if (!is_dir(clients)) return folders;
  for (const std::string& name : folder_entry_names(clients)) {
    if (!core::utf8_valid(name)) continue;
    fs::path path = clients / name;
    auto st = own_stat(path);
    if (!st || !S_ISDIR(st->st_mode)) continue;
    std::optional<FileTimeNs> newest;
    // The newest of these files' times counts as the last use. The folder's own time serves only
    // when none of them exists, since it changes with entries made or removed directly inside, not
    // with writes to files.
    for (const char* rel :
         {"client.json", "console.log", "options.txt", "logs/latest.log", "config/steward/client-mcp.json"}) {
      if (auto f = own_stat(path / rel)) newest = std::max(newest.value_or(ns_of(f->st_mtim)), ns_of(f->st_mtim));
    }
    folders.push_back(ClientFolder{name, std::move(path), newest.value_or(ns_of(st->st_mtim))});
  }
  return folders;
}

// A record alone isn't enough: its process must also run in this folder, so a stale record or a
// process id reused elsewhere doesn't hold the folder.
bool client_folder_in_use(const fs::path& folder) {
  const auto record = read_client_run_record_in(folder);
  return record && process_runs_in(record->pid, folder);
}

// Skips the `keep` newest entries and returns those of the rest that are too old. With keep 10 and
// 3 days, the eleventh at 2 days stays and the twelfth at 4 days goes. With `keep` at or above the
// number of entries, nothing is returned.
std::vector<fs::path> select_expired(std::vector<std::pair<fs::path, FileTimeNs>> entries, std::size_t keep,
                                     std::uint32_t days, FileTimeNs now) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first > b.first;
  });
  const FileTimeNs limit = static_cast<FileTimeNs>(days) * 86'400 * kNsPerSecond;
  std::vector<fs::path> expired;
  for (std::size_t i = keep; i < entries.size(); ++i) {
    // A time in the future, as after a clock change, says nothing about age, so the entry stays.
    if (entries[i].second > now) continue;
    // An entry exactly as old as the limit stays.
    if (now - entries[i].second > limit) expired.push_back(entries[i].first);
  }
  return expired;
}

void prune_server_logs(const std::shared_ptr<const core::FolderHandle>& server, std::size_t keep_files,
                       std::uint32_t keep_days, FileTimeNs now, CleanupPlan& plan) {
  add_held_removals(server,
                    select_expired(held_files_ending(*server, "logs", ".log.gz", plan), keep_files, keep_days, now),
                    CleanupKind::ServerLogs, plan);
  // With 0 days the age hardly matters: crash reports beyond the newest `keep_files` go as soon as
  // their time lies before `now`.
  add_held_removals(server,
                    select_expired(held_files_ending(*server, "crash-reports", ".txt", plan), keep_files, 0, now),
                    CleanupKind::CrashReports, plan);
}

void prune_server_logs(const fs::path& server_dir, const fs::path& record_folder, std::size_t keep_files,
                       std::uint32_t keep_days, FileTimeNs now, CleanupPlan& plan) {
  auto server = open_server_folder(server_dir, record_folder);
  if (!server) {
    const auto* io = server.error().get<core::IoError>();
    // A server folder that is gone has nothing to clean and isn't worth a message; any other
    // reason for not opening it is.
    if (!io || io->source.code != std::errc::no_such_file_or_directory)
      plan.refused.push_back(fmt::format("{}: {}", server_dir.string(), core::error_user_message(server.error())));
    return;
  }
  prune_server_logs(std::make_shared<const core::FolderHandle>(std::move(*server)), keep_files, keep_days, now, plan);
}

// Works in two steps: folders and logs first, if `prune_folders` is set, then the packs. The packs
// step needs the kept marks from the first. Without `prune_folders` each candidate stays marked as
// kept and only packs are planned.
void plan_client_cleanup(const fs::path& clients, const fs::path& cache, const ClientIds& ids, bool prune_folders,
                         FileTimeNs now, CleanupPlan& plan) {
  std::vector<ClientFolder> folders = list_client_folders(clients);
  // Candidates with a kept mark; live folders and those a process works in stay out of sight.
  std::vector<std::pair<const ClientFolder*, bool>> candidates;
  for (const ClientFolder& folder : folders) {
    // Leaving these out here protects them in every later step: they aren't removed, their logs
    // and packs aren't touched, and their downloads don't feed the cache.
    if (ids.live.contains(folder.id) || client_folder_in_use(folder.path)) continue;
    candidates.emplace_back(&folder, true);
  }
  if (prune_folders) {
    std::vector<std::pair<fs::path, FileTimeNs>> aged;
    // Ages all folders, live ones included, so those take up places too: with three live folders
    // among the newest ten, the count spares only seven others.
    for (const ClientFolder& folder : folders) aged.emplace_back(folder.path, folder.last_used);
    std::vector<fs::path> old = select_expired(std::move(aged), kKeepClientFolders, kClientFolderDays, now);
    for (auto& [folder, kept] : candidates) {
      // A registered client keeps its folder at any age.
      if (ids.registered.contains(folder->id) || std::find(old.begin(), old.end(), folder->path) == old.end()) continue;
      add_removals({folder->path}, CleanupKind::OldClients, plan);
      // `candidates` is changed through the reference; the log pruning below and `plan_packs` both
      // read the mark.
      kept = false;
    }
    for (const auto& [folder, kept] : candidates) {
      if (!kept) continue;
      add_removals(select_expired(files_ending(folder->path / "logs", ".log.gz"), kKeepClientLogs, kClientLogDays, now),
                   CleanupKind::ClientLogs, plan);
    }
  }
  plan_packs(cache, candidates, plan);
}

// Builds one plan for all servers and clients against a single `now`, then hands it to
// `run_cleanup` along with `dry_run`.
CleanupReport dev_clean_pass(const std::vector<CleanServer>& servers, const fs::path& clients, const fs::path& cache,
                             const ClientIds& ids, bool dry_run) {
  FileTimeNs now = now_file_time();
  CleanupPlan plan;
  std::vector<fs::path> seen;
  for (const CleanServer& server : servers) {
    std::error_code ec;
    // Two servers can name the same folder by different paths. Comparing resolved paths plans its
    // files once, with the limits of the first server listed. A path that can't be resolved is
    // compared as given.
    fs::path resolved = fs::canonical(server.dir, ec);
    if (ec) resolved = server.dir;
    if (std::find(seen.begin(), seen.end(), resolved) != seen.end()) continue;
    seen.push_back(resolved);
    prune_server_logs(server.dir, server.record_folder, server.keep_files, server.keep_days, now, plan);
  }
  plan_client_cleanup(clients, cache, ids, true, now, plan);
  return run_cleanup(plan, dry_run);
}

// Plans and applies at once for a single server. The totals come from the report of what was done,
// not from the plan.
PruneTotals prune_server_logs_now(const fs::path& server_dir, const fs::path& record_folder, std::uint32_t keep_files,
                                  std::uint32_t keep_days) {
  CleanupPlan plan;
  prune_server_logs(server_dir, record_folder, keep_files, keep_days, now_file_time(), plan);
  CleanupReport report = apply_cleanup(plan);
  PruneTotals totals{report.total_files(), report.freed_bytes};
  // A pass that removed nothing leaves no info line, but errors are still logged below.
  if (totals.files != 0) {
    core::log::write(core::log::Level::Info, kTarget, "old server logs removed",
                     {{"dir", server_dir.string()},
                      {"files", std::to_string(totals.files)},
                      {"bytes", std::to_string(totals.bytes)}});
  }
  for (const std::string& error : report.errors) core::log::warn(kTarget, "server logs: couldn't remove {}", error);
  return totals;
}

}  // namespace varu::dev
