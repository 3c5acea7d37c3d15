// Deciding what the bench's clean-up removes: dev servers' rotated logs and
// crash reports, old test-client folders and their rotated logs, and the
// test clients' server resource packs, which go into the shared pack cache
// (two versions of each pack kept) while the clients' copies become hard
// links to it. Worlds, plugins, configurations and anything a live client
// uses are never touched. All of it is blocking file work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dev/cleanup/cleanup_run.h"

namespace varu::dev {

// Nanoseconds since the Unix epoch.
using FileTimeNs = std::int64_t;

struct ClientIds {
  std::set<std::string, std::less<>> live;        // registered, neither stopping nor stopped
  std::set<std::string, std::less<>> registered;  // registered, whatever their state
};

// One folder below `<dev home>/clients`.
struct ClientFolder {
  std::string id;  // the folder's name
  std::filesystem::path path;
  FileTimeNs last_used = 0;
};

// A dev server's game files folder with the keep values of its workspace.
struct CleanServer {
  std::filesystem::path dir;
  std::uint32_t keep_files = 20;
  std::uint32_t keep_days = 7;
  std::filesystem::path record_folder;  // the server's, which keeps its folder's identity
};

inline constexpr std::uint32_t kDefaultKeepLogFiles = 20;
inline constexpr std::uint32_t kDefaultKeepLogDays = 7;

// The directories with UTF-8 names directly below `clients`, in listing
// order, each with the time its client last used it: the newest of its
// `client.json`, `console.log`, `options.txt`, `logs/latest.log` and
// `config/steward/client-mcp.json`, else of the folder; the epoch when none
// reads. An unreadable folder gives none.
std::vector<ClientFolder> list_client_folders(const std::filesystem::path& clients);

// Whether `client.json` reads as a record whose process is alive and works
// in this very folder (`process_runs_in`). False for a missing or unreadable
// record or one without a pid.
bool client_folder_in_use(const std::filesystem::path& folder);

// The paths to remove: past the newest `keep` (ties: the greater path stays),
// those older than `days` whole days; an entry dated after `now` stays.
std::vector<std::filesystem::path> select_expired(std::vector<std::pair<std::filesystem::path, FileTimeNs>> entries,
                                                  std::size_t keep, std::uint32_t days, FileTimeNs now);

// Adds the server's expired `logs/*.log.gz` and the crash reports past the
// newest `keep_files` (whatever their age), listed and later removed
// through the server's held folder: a `logs` or `crash-reports` that is a
// link is never followed, one leading out of the folder is refused (in the
// plan's `refused`), and so is one swapped for a link meanwhile.
void prune_server_logs(const std::shared_ptr<const core::FolderHandle>& server, std::size_t keep_files,
                       std::uint32_t keep_days, FileTimeNs now, CleanupPlan& plan);
// The same for the server's folder at `server_dir`, opened as a server's
// folder is (`open_server_folder`, its identity kept in `record_folder`); a
// missing one has nothing to prune, one that isn't the server's any more is
// refused in the plan.
void prune_server_logs(const std::filesystem::path& server_dir, const std::filesystem::path& record_folder,
                       std::size_t keep_files, std::uint32_t keep_days, FileTimeNs now, CleanupPlan& plan);

// Adds the client pass: old folders and client logs (with `prune_folders`),
// then always the pack pass; sets the plan's kept packs and bytes. Live
// clients' folders and folders a running process uses are not looked into.
void plan_client_cleanup(const std::filesystem::path& clients, const std::filesystem::path& cache,
                         const ClientIds& ids, bool prune_folders, FileTimeNs now, CleanupPlan& plan);

// The whole clean-up: every server (a folder reached twice is cleaned once),
// then the clients; applied, or only measured on a dry run.
CleanupReport dev_clean_pass(const std::vector<CleanServer>& servers, const std::filesystem::path& clients,
                             const std::filesystem::path& cache, const ClientIds& ids, bool dry_run);

struct PruneTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Prunes one server's logs and crash reports at once (the start of a dev
// server), logging what went and each failure.
PruneTotals prune_server_logs_now(const std::filesystem::path& server_dir, const std::filesystem::path& record_folder,
                                  std::uint32_t keep_files, std::uint32_t keep_days);

// The wall clock in nanoseconds since the epoch.
FileTimeNs now_file_time();

}  // namespace varu::dev
