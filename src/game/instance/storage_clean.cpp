/*
 * Picks the files an instance can spare and deletes them across instances. A clean-up goes through
 * the instance folders, passes over those in use, builds a list of paths and sizes for the chosen
 * target, hands it to remove_files and adds up the totals it returns. Selecting logs only reads
 * the disk, so removable_logs also serves callers that just want to measure.
 */
#include "game/instance/storage_clean.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/util/file_kind.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_scan.h"

namespace varu::game {

namespace fs = std::filesystem;

namespace {

// The matching regular files of `folder`; empty unless `folder` itself is a
// directory (a link to one is not). Blocking.
std::vector<FileStamp> list_matching_files(const fs::path& folder, const std::function<bool(std::string_view)>& accept) {
  std::vector<FileStamp> out;
  if (!core::is_own_folder(folder)) return out;
  for (const fs::directory_entry& entry : core::list_folder(folder).entries) {
    std::string name = core::utf8_lossy(entry.path().filename().string());
    if (!accept(name)) continue;
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link fails S_ISREG, and a file that vanished
    // since the listing is passed over too.
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto modified = core::file_time_point(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    out.push_back({entry.path(), modified, static_cast<std::uint64_t>(st.st_size)});
  }
  return out;
}

}  // namespace

std::vector<RemovableFile> removable_logs(const fs::path& instance_dir) {
  std::vector<RemovableFile> out;
  const fs::path game_dir = instance_game_dir(instance_dir);
  // list_matching_files checks only the last folder of its path, so a linked game folder has to be
  // refused here.
  if (!core::is_own_folder(game_dir)) return out;
  for (auto& f : list_matching_files(game_dir / "logs", [](std::string_view n) { return n.ends_with(".log.gz"); }))
    out.push_back({std::move(f.path), f.size});
  auto reports = list_matching_files(game_dir / "crash-reports", [](std::string_view n) { return n.ends_with(".txt"); });
  // Newest first; equal times are settled by the greater file name, so the report that ends up at
  // index 0 doesn't depend on the listing order.
  std::ranges::sort(reports, [](const FileStamp& a, const FileStamp& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.path.filename() > b.path.filename();
  });
  // Index 0, the newest, is spared; with no report or just one, nothing is added.
  for (std::size_t i = 1; i < reports.size(); ++i) out.push_back({std::move(reports[i].path), reports[i].size});
  return out;
}

RemovalTotals storage_clean_instances(const Game& game, CleanTarget target) {
  RemovalTotals totals;
  const auto now = std::chrono::system_clock::now();
  for (const auto& [id, dir] : list_instance_dirs(game.paths().instances_dir())) {
    if (game.is_busy(id) || game.instance_task(id)) continue;
    std::vector<RemovableFile> files =
        target == CleanTarget::Logs
            ? removable_logs(dir)
            : removable_server_packs(core::instance_downloads_dir(dir), false, kServerPackKeepDays, now);
    RemovalTotals t = remove_files(std::move(files));
    totals.files += t.files;
    totals.bytes += t.bytes;
  }
  return totals;
}

}  // namespace varu::game
