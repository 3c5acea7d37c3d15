#include "game/instance/storage_usage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

#include "core/util/utf8.h"
#include "game/instance/storage_clean.h"

namespace varu::game {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, kStorageKinds> kKindNames = {
    "instances", "server_packs", "game_files", "java", "backups", "logs", "dev", "other"};

std::uint64_t file_bytes(const struct stat& st, LinkSet& links) {
  if (st.st_nlink > 1 && !links.insert({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}).second)
    return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Sums the regular files below the open folder `fd` (taken over), walking
// with an explicit stack of open folders.
std::uint64_t walk_dir(int fd, LinkSet& links) {
  std::uint64_t total = 0;
  std::vector<DIR*> stack;
  if (DIR* d = ::fdopendir(fd)) stack.push_back(d);
  else ::close(fd);
  while (!stack.empty()) {
    DIR* dir = stack.back();
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      ::closedir(dir);
      stack.pop_back();
      continue;
    }
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    const int dfd = ::dirfd(dir);
    unsigned char type = e->d_type;
    if (type == DT_LNK || type == DT_CHR || type == DT_BLK || type == DT_FIFO || type == DT_SOCK) continue;
    if (type == DT_DIR) {
      const int sub = ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      if (DIR* d = ::fdopendir(sub)) stack.push_back(d);
      else ::close(sub);
      continue;
    }
    struct stat st {};
    if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      total += file_bytes(st, links);
    } else if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      if (DIR* d = ::fdopendir(sub)) stack.push_back(d);
      else ::close(sub);
    }
  }
  return total;
}

bool is_dir_following(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_real_dir(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entries of a folder (following a link at the folder itself): name and
// whether the entry itself is a folder (own metadata).
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    out.emplace_back(n);
  }
  ::closedir(d);
  return out;
}

}  // namespace

std::string_view storage_kind_name(StorageKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::uint64_t tree_size(const fs::path& path, LinkSet& links) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return file_bytes(st, links);
  if (!S_ISDIR(st.st_mode)) return 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  return walk_dir(fd, links);
}

std::uint64_t path_size(const fs::path& path, LinkSet& links) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (!S_ISLNK(st.st_mode)) return tree_size(path, links);
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return 0;
  const fs::path target(real);
  std::free(real);
  return tree_size(target, links);
}

std::uint64_t candidates_size(const std::vector<RemovableFile>& files) {
  std::uint64_t total = 0;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> seen;
  for (const auto& f : files) {
    struct stat st {};
    if (::lstat(f.path.c_str(), &st) != 0) continue;
    if (st.st_nlink <= 1) {
      total += f.size;
      continue;
    }
    auto& met = seen[{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}];
    if (++met == st.st_nlink) total += f.size;
  }
  return total;
}

std::optional<std::uint64_t> free_space(const fs::path& path) {
  struct statvfs v {};
  if (path.native().find('\0') != std::string::npos || ::statvfs(path.c_str(), &v) != 0) return std::nullopt;
  const unsigned __int128 bytes = static_cast<unsigned __int128>(v.f_bavail) * v.f_frsize;
  return bytes > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                           : static_cast<std::uint64_t>(bytes);
}

StorageUsage storage_usage(const fs::path& root, const std::function<bool(std::string_view)>& running) {
  const auto started = std::chrono::steady_clock::now();
  const auto now = std::chrono::system_clock::now();
  StorageUsage usage;
  LinkSet links;
  std::vector<RemovableFile> packs, logs;
  auto add = [&](StorageKind k, std::uint64_t bytes) { usage.kinds[static_cast<std::size_t>(k)].bytes += bytes; };

  for (const auto& name : names_in(root)) {
    const fs::path entry = root / name;
    if (name == "dev") add(StorageKind::Dev, path_size(entry, links));
    else if (name == "meta" || name == "store") add(StorageKind::GameFiles, path_size(entry, links));
    else if (name == "java") add(StorageKind::Java, path_size(entry, links));
    else if (name == "logs") add(StorageKind::Logs, path_size(entry, links));
    else if (name == "backups") add(StorageKind::Backups, path_size(entry, links));
    else if (name == "instances" && is_dir_following(entry)) {
      for (const auto& id_raw : names_in(entry)) {
        const fs::path dir = entry / id_raw;
        if (id_raw.starts_with('.') || !is_dir_following(dir)) {
          add(StorageKind::Other, path_size(dir, links));
          continue;
        }
        const std::string id = core::utf8_lossy(id_raw);
        std::uint64_t mine = 0;
        for (const auto& part : names_in(dir)) {
          const fs::path p = dir / part;
          if (part == "minecraft" && is_real_dir(p)) {
            for (const auto& inner : names_in(p)) {
              const fs::path q = p / inner;
              if (!core::utf8_valid(inner)) mine += tree_size(q, links);
              else if (inner == "logs" || inner == "crash-reports") add(StorageKind::Logs, tree_size(q, links));
              else if (inner == "downloads" && is_real_dir(q)) {
                for (const auto& pack : names_in(q)) {
                  const fs::path r = q / pack;
                  const std::uint64_t bytes = tree_size(r, links);
                  if (is_real_dir(r)) add(StorageKind::ServerPacks, bytes);
                  else mine += bytes;
                }
              } else mine += tree_size(q, links);
            }
          } else if (part == "logs") {
            add(StorageKind::Logs, tree_size(p, links));
          } else {
            mine += tree_size(p, links);
          }
        }
        if (!running || !running(id)) {
          auto more_packs = removable_server_packs(dir / "minecraft" / "downloads", false, 0, now);
          packs.insert(packs.end(), more_packs.begin(), more_packs.end());
          auto more_logs = removable_logs(dir);
          logs.insert(logs.end(), more_logs.begin(), more_logs.end());
        }
        usage.instances.push_back({id, mine});
        add(StorageKind::Instances, mine);
      }
    } else {
      add(StorageKind::Other, path_size(entry, links));
    }
  }
  usage.kinds[static_cast<std::size_t>(StorageKind::ServerPacks)].cleanable = candidates_size(packs);
  usage.kinds[static_cast<std::size_t>(StorageKind::Logs)].cleanable = candidates_size(logs);
  std::stable_sort(usage.instances.begin(), usage.instances.end(), [](const InstanceUsage& a, const InstanceUsage& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return a.id < b.id;
  });
  usage.free = free_space(root);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  usage.ms = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(
                                          std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  for (const auto& k : usage.kinds) usage.total += k.bytes;
  return usage;
}

nlohmann::ordered_json storage_usage_json(const StorageUsage& usage) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["total"] = usage.total;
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
