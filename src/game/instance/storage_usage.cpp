/*
 * Measures the data folder and turns the result into JSON. storage_usage first only sorts: it
 * lists the upper levels of the folder and queues one job per tree, each with the slot its bytes
 * belong to, and tree_sizes then measures them together. Slots below kStorageKinds are kinds and
 * the rest are instances in the order they were found, so that order has to hold until the sizes
 * are copied out. Files a clean-up could take are gathered on the way, and candidates_size turns
 * them into the cleanable figures.
 */
#include "game/instance/storage_usage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

#include "core/util/file_kind.h"
#include "core/util/fs.h"
#include "core/util/paths.h"
#include "core/util/utf8.h"
#include "game/instance/storage_clean.h"
#include "game/instance/tree_sizes.h"

namespace varu::game {

namespace fs = std::filesystem;

namespace {

// Indexed by StorageKind, so the order has to match the enum; these strings are the `kind` values
// in the JSON.
constexpr std::array<std::string_view, kStorageKinds> kKindNames = {
    "instances", "server_packs", "game_files", "java", "backups", "logs", "dev", "other"};

// The entries of a folder (following a link at the folder itself): name and
// whether the entry itself is a folder (own metadata).
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const fs::directory_entry& entry : core::list_folder(folder).entries)
    out.push_back(entry.path().filename().string());
  return out;
}

// What removing the files would free, hard links counted once all of a
// file's links are in the list.
std::uint64_t candidates_size(const std::vector<RemovableFile>& files) {
  std::uint64_t total = 0;
  // Keyed by device and inode together, as inode numbers are unique only within one file system.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> seen;
  for (const auto& f : files) {
    struct stat st {};
    if (::lstat(f.path.c_str(), &st) != 0) continue;
    if (st.st_nlink <= 1) {
      total += f.size;
      continue;
    }
    auto& met = seen[{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}];
    // Space comes back only when the last link goes. A file with three links adds its size when
    // the third is met; if only two are in the list, it adds nothing.
    if (++met == st.st_nlink) total += f.size;
  }
  return total;
}

}  // namespace

std::optional<std::uint64_t> free_space(const fs::path& path) {
  struct statvfs v {};
  // A NUL inside the path would end it early for the C call, and the answer would be about another
  // folder.
  if (path.native().find('\0') != std::string::npos || ::statvfs(path.c_str(), &v) != 0) return std::nullopt;
  // The product of two 64-bit numbers may not fit in 64 bits, so it is formed in 128 and capped
  // below.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(v.f_bavail) * v.f_frsize;
  return bytes > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                           : static_cast<std::uint64_t>(bytes);
}

StorageUsage storage_usage(const fs::path& root, const std::function<bool(std::string_view)>& running) {
  // The steady clock times the walk, unaffected by changes to the system time; `now` is the
  // wall-clock time given to the server pack selection.
  const auto started = std::chrono::steady_clock::now();
  const auto now = std::chrono::system_clock::now();
  StorageUsage usage;
  // One list each for all instances, so that hard links to one file from different instances can
  // still add up in candidates_size.
  std::vector<RemovableFile> packs, logs;
  // Every tree to measure, in the order a walk one after the other takes
  // them, with its slot: a kind, or (past the kinds) an instance.
  std::vector<TreeJob> jobs;
  auto add = [&](StorageKind k, fs::path p, bool follow_top) {
    jobs.push_back({std::move(p), static_cast<std::size_t>(k), follow_top});
  };

  for (const auto& name : names_in(root)) {
    fs::path entry = root / name;
    if (name == "dev") add(StorageKind::Dev, std::move(entry), true);
    else if (name == "meta" || name == "store") add(StorageKind::GameFiles, std::move(entry), true);
    else if (name == "java") add(StorageKind::Java, std::move(entry), true);
    else if (name == "logs") add(StorageKind::Logs, std::move(entry), true);
    else if (name == "backups") add(StorageKind::Backups, std::move(entry), true);
    else if (name == "instances" && core::is_folder_followed(entry)) {
      for (const auto& id_raw : names_in(entry)) {
        fs::path dir = entry / id_raw;
        // Hidden names and anything that isn't a folder are no instances, but their bytes still
        // count, as Other.
        if (id_raw.starts_with('.') || !core::is_folder_followed(dir)) {
          add(StorageKind::Other, std::move(dir), true);
          continue;
        }
        // Taken before the push_back, so it matches the new entry's index: with eight kinds, the
        // first instance gets slot 8 and the third slot 10.
        const std::size_t slot = kStorageKinds + usage.instances.size();
        usage.instances.push_back({core::utf8_lossy(id_raw), 0});
        // Whatever no kind claims is charged to this instance, so each entry of its folder is
        // queued somewhere.
        auto mine = [&](fs::path p) { jobs.push_back({std::move(p), slot, false}); };
        for (const auto& part : names_in(dir)) {
          fs::path p = dir / part;
          // A linked `minecraft` isn't opened; it falls through to `mine`, which doesn't follow
          // it.
          if (part == "minecraft" && core::is_own_folder(p)) {
            for (const auto& inner : names_in(p)) {
              fs::path q = p / inner;
              if (!core::utf8_valid(inner)) mine(std::move(q));
              else if (inner == "logs" || inner == "crash-reports") add(StorageKind::Logs, std::move(q), false);
              else if (inner == "downloads" && core::is_own_folder(q)) {
                // Only real folders in here count as server packs; loose files and links stay with
                // the instance.
                for (const auto& pack : names_in(q)) {
                  fs::path r = q / pack;
                  if (core::is_own_folder(r))
                    add(StorageKind::ServerPacks, std::move(r), false);
                  else mine(std::move(r));
                }
              } else
                mine(std::move(q));
            }
          } else if (part == "logs") {
            add(StorageKind::Logs, std::move(p), false);
          } else {
            mine(std::move(p));
          }
        }
        // A null `running` treats each instance as stopped. The id passed is the lossy UTF-8 form,
        // the same one that is reported.
        if (!running || !running(usage.instances.back().id)) {
          auto more_packs = removable_server_packs(core::instance_downloads_dir(dir), false, 0, now);
          packs.insert(packs.end(), more_packs.begin(), more_packs.end());
          auto more_logs = removable_logs(dir);
          logs.insert(logs.end(), more_logs.begin(), more_logs.end());
        }
      }
    } else {
      // Also reached by `instances` itself when it isn't a folder.
      add(StorageKind::Other, std::move(entry), true);
    }
  }
  // Has to wait for the end of the walk, when the number of instances, and so of slots, is final.
  const auto sizes = tree_sizes(jobs, kStorageKinds + usage.instances.size());
  for (std::size_t k = 0; k < kStorageKinds; ++k) usage.kinds[k].bytes += sizes[k];
  for (std::size_t i = 0; i < usage.instances.size(); ++i) {
    usage.instances[i].bytes = sizes[kStorageKinds + i];
    // No job is queued under Instances itself, so its figure is purely the sum of the instance
    // slots.
    usage.kinds[static_cast<std::size_t>(StorageKind::Instances)].bytes += usage.instances[i].bytes;
  }
  usage.kinds[static_cast<std::size_t>(StorageKind::ServerPacks)].cleanable = candidates_size(packs);
  usage.kinds[static_cast<std::size_t>(StorageKind::Logs)].cleanable = candidates_size(logs);
  // Sorting earlier would break the link between position i and slot kStorageKinds + i.
  std::stable_sort(usage.instances.begin(), usage.instances.end(), [](const InstanceUsage& a, const InstanceUsage& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return a.id < b.id;
  });
  usage.free = free_space(root);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  usage.ms = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(
                                          std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  // The kinds alone make up the total; adding the per-instance figures would count those bytes
  // twice.
  for (const auto& k : usage.kinds) usage.total += k.bytes;
  return usage;
}

nlohmann::ordered_json storage_usage_json(const StorageUsage& usage) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["total"] = usage.total;
  // An unknown free space becomes null, which a reader can tell from a full disk's 0.
  o["free"] = usage.free ? nlohmann::ordered_json(*usage.free) : nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json kinds = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < kStorageKinds; ++i)
    kinds.push_back({{"kind", kKindNames[i]}, {"bytes", usage.kinds[i].bytes}, {"cleanable", usage.kinds[i].cleanable}});
  o["kinds"] = std::move(kinds);
  nlohmann::ordered_json instances = nlohmann::ordered_json::array();
  for (const auto& i : usage.instances) instances.push_back({{"id", i.id}, {"bytes", i.bytes}});
  o["instances"] = std::move(instances);
  o["ms"] = usage.ms;
  return o;
}

}  // namespace varu::game
