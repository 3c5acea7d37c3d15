/*
 * Chooses and removes old server resource packs, in two steps that are kept apart:
 * `removable_server_packs` only selects files, and `remove_files` deletes them and counts what was
 * freed. `prune_server_packs` runs both for each instance that isn't busy and adds up the totals.
 * `spawn_server_pack_pruning` does the same on a blocking task when the setting allows it. Nothing
 * is shared between runs except the state passed in.
 */
#include "game/instance/server_packs.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "game/instance/instance_scan.h"
#include "game/meta/asset_index.h"

namespace varu::game {
namespace fs = std::filesystem;
namespace log = core::log;

namespace {

constexpr std::string_view kTarget = "varu_game::storage";

// Doesn't follow links, so a link to a folder gives false, as does a path that is missing or can't
// be read.
bool is_real_dir(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

struct Pack {
  fs::path path;
  std::optional<std::chrono::system_clock::time_point> modified;
  std::uint64_t size = 0;
};

// Own metadata of one entry: its kind, size and modification time (the Unix
// epoch when it can't be read).
bool own_regular_file(const fs::path& p, std::uint64_t& size, std::chrono::system_clock::time_point& modified) {
  // `size` and `modified` are written only when the result is true.
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  modified = core::file_time_point(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return true;
}

}  // namespace

std::vector<RemovableFile> removable_server_packs(const fs::path& downloads, bool keep_recent, std::uint32_t keep_days,
                                                  std::chrono::system_clock::time_point now) {
  std::vector<RemovableFile> out;
  // The parent is tested too, because a linked parent would lead to files outside the instance
  // just as a linked `downloads` would.
  if (!is_real_dir(downloads) || !is_real_dir(downloads.parent_path())) return out;
  for (const fs::directory_entry& server_entry : core::list_folder(downloads).entries) {
    const fs::path server = server_entry.path();
    if (!is_real_dir(server)) continue;
    std::vector<RemovableFile> debris;
    std::vector<std::pair<std::chrono::system_clock::time_point, RemovableFile>> packs;
    for (const fs::directory_entry& file_entry : core::list_folder(server).entries) {
      const fs::path file = file_entry.path();
      std::uint64_t size = 0;
      std::chrono::system_clock::time_point modified;
      // Leaves out folders and links, so nothing deeper than a server folder's own files is ever
      // selected.
      if (!own_regular_file(file, size, modified)) continue;
      if (is_asset_hash(file.filename().string()))
        packs.push_back({modified, {file, size}});
      else
        debris.push_back({file, size});
    }
    // Equal times are ordered by name, so the pack that is kept doesn't depend on the order of the
    // listing.
    std::sort(packs.begin(), packs.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      return a.second.path.filename() < b.second.path.filename();
    });
    // Debris is selected whatever its age and whatever `keep_recent` says.
    out.insert(out.end(), debris.begin(), debris.end());
    std::size_t first = 0;
    if (keep_recent && !packs.empty()) {
      auto age = now - packs.front().first;
      // 30 days are 2592000 s, and a pack of exactly that age stays. The product is made in 64
      // bits because 32 bits would overflow above 49710 days.
      if (age <= std::chrono::seconds(std::uint64_t{keep_days} * 86400)) first = 1;  // a future time is recent too
    }
    for (std::size_t i = first; i < packs.size(); ++i) out.push_back(std::move(packs[i].second));
  }
  return out;
}

RemovalTotals remove_files(std::vector<RemovableFile> files) {
  RemovalTotals totals;
  std::set<fs::path> folders;
  for (RemovableFile& file : files) {
    struct stat st {};
    // The link count has to be read before the removal. With two or more links the data stays on
    // disk under another name, so no bytes are counted.
    bool single_link = ::lstat(file.path.c_str(), &st) == 0 && st.st_nlink < 2;
    std::error_code ec;
    bool removed = fs::remove(file.path, ec);
    if (removed) {
      ++totals.files;
      if (single_link) totals.bytes += file.size;
    } else if (ec && ec != std::errc::no_such_file_or_directory) {
      log::debug(kTarget, "{} not removed: {}", file.path.string(), ec.message());
    }
    // Noted even when the removal failed; the emptiness test below decides whether the folder
    // goes.
    folders.insert(file.path.parent_path());
  }
  for (const fs::path& folder : folders) {
    if (folder.parent_path().filename() != "downloads") continue;
    std::error_code ec;
    // `fs::remove` doesn't delete a folder with content, so a file that arrives after the
    // emptiness test is kept.
    if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
  }
  return totals;
}

RemovalTotals prune_server_packs(const MetaState& state, const std::optional<std::string>& instance_id) {
  // Taken once, so that every instance is judged against the same moment.
  const auto now = std::chrono::system_clock::now();
  RemovalTotals totals;
  // The same folders the instance list sees: hidden ones are not instances.
  for (const auto& [name, dir] : list_instance_dirs(state.paths().instances_dir())) {
    if (instance_id && name != *instance_id) continue;
    if (state.is_busy(name)) continue;
    auto selection = removable_server_packs(core::instance_downloads_dir(dir), true, kServerPackKeepDays, now);
    RemovalTotals run = remove_files(std::move(selection));
    totals.files += run.files;
    totals.bytes += run.bytes;
  }
  return totals;
}

core::async::JoinHandle<void> spawn_server_pack_pruning(MetaState& state, std::optional<std::string> instance_id) {
  // The setting is read here, before the task starts; a later change doesn't stop a run.
  if (!state.clean_server_packs()) return {};
  // The task logs its own outcome.
  return core::async::spawn_blocking([&state, id = std::move(instance_id)] {
    const RemovalTotals totals = prune_server_packs(state, id);
    // A run that removed nothing leaves no log line.
    if (totals.files > 0 && log::enabled(log::Level::Info, kTarget)) {
      log::write(log::Level::Info, kTarget, "old server resource packs removed",
                 {{"files", std::to_string(totals.files)}, {"bytes", std::to_string(totals.bytes)}});
    }
  });
}

}  // namespace varu::game
