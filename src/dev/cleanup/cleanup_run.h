// Carrying out a clean-up plan of the bench's files, or only measuring it on
// a dry run, and the report of what went. Pack files are shared through hard
// links, so a file's bytes count as freed only when its last link goes.
// All of it is blocking file work, run on the blocking pool.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/beneath.h"
#include "dev/clients/pack_cache.h"

namespace varu::dev {

// What a report counts, in report order. `PackCached` marks a pack file put
// into the cache and is never reported.
enum class CleanupKind : std::uint8_t {
  ServerLogs = 0,
  CrashReports = 1,
  OldClients = 2,
  ClientLogs = 3,
  ClientDownloads = 4,
  PackCached = 5,
};
inline constexpr std::size_t kReportedKinds = 5;

enum class CleanupAction : std::uint8_t {
  Cache = 0,   // put the file at `path` into the cache at `target`, a copy allowed
  Relink = 1,  // replace the file at `target` by a hard link to the cached `path`
  Remove = 2,  // remove `path`, a folder with everything below it
};

struct CleanupItem {
  CleanupAction action = CleanupAction::Remove;
  CleanupKind kind = CleanupKind::ServerLogs;
  std::filesystem::path path;
  std::filesystem::path target;  // Cache and Relink only
  // For a removal inside a server's folder: the folder held open and the
  // item's path from it. The item is measured and removed through it, no
  // link at any part followed (`path` is then only for messages).
  std::shared_ptr<const core::FolderHandle> folder;
  std::filesystem::path relative;
};

struct CleanupPlan {
  std::vector<CleanupItem> items;  // in planning order
  std::vector<std::string> refused;  // "{path}: {why}", what planning left alone; the report's first errors
  std::uint64_t kept_packs = 0;
  std::uint64_t kept_bytes = 0;
};

struct MeasuredFile {
  FileId id;
  std::uint64_t links = 1;
  std::uint64_t size = 0;
};

// One item measured just before it runs (or instead, on a dry run).
struct ItemStats {
  CleanupKind kind = CleanupKind::ServerLogs;
  CleanupAction action = CleanupAction::Remove;
  std::filesystem::path path;
  std::optional<FileId> source;
  std::vector<MeasuredFile> files;
};

struct KindTally {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  CleanupKind kind = CleanupKind::ServerLogs;
};

struct CleanupReport {
  std::array<KindTally, kReportedKinds> kinds{};
  std::vector<std::string> errors;  // "{path}: {error}"
  std::uint64_t freed_bytes = 0;
  std::uint64_t kept_packs = 0;
  std::uint64_t kept_bytes = 0;
  std::uint64_t elapsed_ms = 0;
  bool dry_run = false;

  // Items done over the five kinds.
  std::uint64_t total_files() const;
};

// Every regular file at or below `path` (the path itself when it is one),
// depth first; symbolic links and special files are neither followed nor
// counted, and what can't be read is skipped.
std::vector<MeasuredFile> collect_file_ids(const std::filesystem::path& path);

ItemStats measure_item(const CleanupItem& item);

// The five kinds' files and bytes for the items that count; `noted` maps a
// cache target path to the id its cached file has (or would have).
std::array<KindTally, kReportedKinds> tally_freed(const std::vector<ItemStats>& counted,
                                                  const std::vector<std::pair<std::filesystem::path, FileId>>& noted);

CleanupReport build_cleanup_report(const std::array<KindTally, kReportedKinds>& kinds,
                                   std::vector<std::string> errors, std::uint64_t kept_packs,
                                   std::uint64_t kept_bytes);

// Carries the plan out: cache items first, then relinks, then removals, each
// group in plan order. A failing item goes into the errors and the run goes
// on; a removal whose path is already gone counts as done. Removals never
// follow a symbolic link: a link is removed as itself. An item in a held
// folder whose way there now leads out of it (a folder on the way swapped
// for a link) is left alone, an error.
CleanupReport apply_cleanup(const CleanupPlan& plan);

// Applies the plan, or on a dry run changes nothing and reports what a real
// run would free; sets the dry-run mark and the elapsed time.
CleanupReport run_cleanup(const CleanupPlan& plan, bool dry_run);

// "1023 B", "1.5 KB", "10 KB", "4.8 MB".
std::string size_text(std::uint64_t bytes);

// The report as text lines: one per kind, the pack cache, the errors, and the
// total freed (or that would be freed).
std::vector<std::string> format_cleanup_line(const CleanupReport& report);

}  // namespace varu::dev
