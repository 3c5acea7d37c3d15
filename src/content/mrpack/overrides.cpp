#include "content/mrpack/overrides.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>

#include "base/unique_fd.h"
#include "content/mrpack/game_way.h"
#include "content/mrpack/pack_archive.h"
#include "content/util/relative_path.h"
#include "core/log.h"
#include "core/util/beneath.h"
#include "core/util/fs.h"
#include "core/util/hash.h"
#include "game/instance/storage_usage.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_content::mrpack";
constexpr std::array<std::string_view, 2> kPrefixes = {"overrides/", "client-overrides/"};
constexpr std::size_t kWriteBuffer = 8192;

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  constexpr std::array<std::string_view, 4> kUnits = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

// The relative path below `prefix` of an entry that is an override file to
// write; nothing for everything else (when `warn`, links and unsafe paths
// are logged and handed to `skipped` with their path below the folder).
std::optional<std::string> override_path(const PackEntry& entry, std::string_view prefix, bool warn,
                                         const SkippedOverride& skipped = {}) {
  const std::string& name = entry.name;
  if (!name.starts_with(prefix) || name.size() == prefix.size() || entry.folder) return std::nullopt;
  std::string rest = name.substr(prefix.size());
  if (entry.symlink) {
    if (warn) core::log::warn(kTarget, "skipping the symlink {} in the modpack", name);
    if (warn && skipped) skipped(rest);
    return std::nullopt;
  }
  if (auto parts = split_relative_path(rest); !parts) {
    if (warn) core::log::warn(kTarget, "skipping {}: {}", name, parts.error().to_string());
    if (warn && skipped) skipped(rest);
    return std::nullopt;
  }
  std::replace(rest.begin(), rest.end(), '\\', '/');
  return rest;
}

// Buffered writes to one descriptor.
class BufferedWriter {
 public:
  explicit BufferedWriter(int fd) : fd_(fd) { buffer_.reserve(kWriteBuffer); }
  int write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > kWriteBuffer) {
      if (const int err = flush(); err != 0) return err;
      if (bytes.size() >= kWriteBuffer) return write_all(bytes);
    }
    buffer_.append(bytes);
    return 0;
  }
  int flush() {
    const int err = write_all(buffer_);
    buffer_.clear();
    return err;
  }

 private:
  int write_all(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }
  int fd_;
  std::string buffer_;
};

// The temporary of one override file in its folder, removed unless it
// took the file's place.
struct TempFile {
  explicit TempFile(int dir) : dir(dir) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    fd.reset();
    if (!name.empty()) ::unlinkat(dir, name.c_str(), 0);
  }
  int dir;
  std::string name;
  base::UniqueFd fd;
};

}  // namespace

FreeSpace disk_free_space() {
  return [](const fs::path& dir) { return game::free_space(dir); };
}

core::Status check_free_space(std::uint64_t needed, const fs::path& dir, const FreeSpace& free_space) {
  const auto free = free_space ? free_space(dir) : std::nullopt;
  if (!free) return {};
  const std::uint64_t usable = *free > kSpaceMargin ? *free - kSpaceMargin : 0;
  if (needed <= usable) return {};
  const std::string need_text = size_text(needed), free_text = size_text(*free);
  return core::fail(core::CoreError::area(
      "modpack_insufficient_space",
      fmt::format("Not enough disk space: this modpack needs {} and {} is free.", need_text, free_text),
      {{"needed", need_text}, {"free", free_text}}));
}

core::Result<std::optional<WrittenEntry>> write_override_entry(const core::FolderHandle& root,
                                                               std::string_view relative, const EntryReader& read) {
  const auto parts = split_relative_path(relative);
  if (!parts) {
    core::log::warn(kTarget, "skipping {}: {}", relative, parts.error().to_string());
    return std::optional<WrittenEntry>();
  }
  // The way is the game folder's own: links on it are followed while they
  // stay inside (written relative or absolute), one leading out never is,
  // and a way with no place (a link out or to nothing, a file where a
  // folder is needed) leaves this file out, not the pack.
  auto found = VARU_TRY(find_game_file(root, relative, true));
  if (!found.place) {
    core::log::warn(kTarget, "skipping {}: {}", relative, found.why);
    return std::optional<WrittenEntry>();
  }
  const auto place = std::move(found.place);
  if (place->existing && S_ISDIR(place->existing->st_mode)) {
    core::log::warn(kTarget, "skipping {}: a folder stands at its name.", relative);
    return std::optional<WrittenEntry>();
  }
  const fs::path target = place->path(root);
  const int dir = place->dir.get();
  // What stands at the name is replaced by the pack's file, never written
  // through: a link there (the player's own, another user's, one to
  // nothing or to a folder) goes, and what it led to stays as it was.
  std::optional<std::string> replaced_link;
  if (place->existing && S_ISLNK(place->existing->st_mode)) replaced_link = link_text_at(*place);
  // A player's file it replaces keeps its mode: the temporary is owner-only
  // until it is given that mode. A new file is made with its final mode.
  const bool keep_mode = place->existing && S_ISREG(place->existing->st_mode);
  TempFile temp(dir);
  for (int tries = 0; tries < 16 && !temp.fd; ++tries) {
    std::string name = base::temp_name_for(place->name);
    temp.fd.reset(
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, keep_mode ? 0600 : 0666));
    if (temp.fd)
      temp.name = std::move(name);
    else if (errno != EEXIST)
      break;
  }
  if (!temp.fd) return core::fail(core::CoreError::io_errno(target, errno));
  core::Hasher sha512(core::HashKind::Sha512);
  BufferedWriter out(temp.fd.get());
  auto copied = read(target, [&](std::string_view piece) -> core::Status {
    sha512.update(piece);
    if (const int err = out.write(piece); err != 0) return core::fail(core::CoreError::io_errno(target, err));
    return {};
  });
  if (!copied) return core::fail(std::move(copied).error());
  if (const int err = out.flush(); err != 0) return core::fail(core::CoreError::io_errno(target, err));
  if (keep_mode && ::fchmod(temp.fd.get(), place->existing->st_mode & 0777) != 0)
    return core::fail(core::CoreError::io_errno(target, errno));
  if (const int err = temp.fd.close(); err != 0 && err != EINTR)
    return core::fail(core::CoreError::io_errno(target, err));
  if (::renameat(dir, temp.name.c_str(), dir, place->name.c_str()) != 0)
    return core::fail(core::CoreError::io_errno(target, errno));
  temp.name.clear();
  if (replaced_link)
    core::log::warn(kTarget, "replaced the link {} (to {}) with the modpack's file", relative, *replaced_link);
  return std::optional<WrittenEntry>(
      WrittenEntry{.sha512 = core::digest_hex(std::move(sha512).finish()), .replaced_link = std::move(replaced_link)});
}

core::Status walk_override_files(const fs::path& pack, const core::async::CancelToken& cancel,
                                 const std::function<core::Status(std::uint64_t)>& before_first,
                                 const OverrideVisit& visit, const SkippedOverride& skipped) {
  const Archive archive = VARU_TRY(open_pack_archive(pack, "This modpack is damaged."));
  zip_t* zip = archive.zip();
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0) return core::fail(pack_damaged(zip_strerror(zip)));
  const auto entry_at = [&](zip_int64_t i) -> core::Result<PackEntry> {
    std::string error;
    auto entry = pack_entry(zip, static_cast<std::uint64_t>(i), &error);
    if (!entry) return core::fail(pack_damaged(std::move(error)));
    return std::move(*entry);
  };

  if (before_first) {
    std::uint64_t needed = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
      const PackEntry entry = VARU_TRY(entry_at(i));
      for (std::string_view prefix : kPrefixes)
        if (override_path(entry, prefix, false)) needed += entry.size.value_or(0);
    }
    VARU_TRY(before_first(needed));
  }

  for (std::string_view prefix : kPrefixes) {
    for (zip_int64_t i = 0; i < count; ++i) {
      if (cancel.is_cancelled()) return core::fail(core::CoreError::cancelled());
      const PackEntry entry = VARU_TRY(entry_at(i));
      auto file = open_entry(zip, entry);
      if (!file) return core::fail(pack_damaged(std::move(file).error()));
      const auto relative = override_path(entry, prefix, true, skipped);
      if (!relative) continue;
      VARU_TRY(visit(*relative, entry.size.value_or(0),
                     [&](const fs::path& io_path, const std::function<core::Status(std::string_view)>& sink) {
                       return stream_entry(file->get(), entry, io_path, sink);
                     }));
    }
  }
  return {};
}

core::Result<std::vector<WrittenOverride>> extract_overrides(const fs::path& pack, const fs::path& game_dir,
                                                             const core::TaskHandle& task,
                                                             const FreeSpace& free_space) {
  std::map<std::string, std::string> written;
  // Each file passed over goes into the task's record, for the player, as
  // does each link a file replaced.
  const SkippedOverride skipped = [&](const std::string& relative) { task.add_skipped(relative); };
  std::optional<core::FolderHandle> root;
  VARU_TRY(walk_override_files(
      pack, task.cancellation(), [&](std::uint64_t needed) { return check_free_space(needed, game_dir, free_space); },
      [&](const std::string& relative, std::uint64_t, const EntryReader& read) -> core::Status {
        if (!root) root = VARU_TRY(core::FolderHandle::open_made(game_dir));
        const auto entry = VARU_TRY(write_override_entry(*root, relative, read));
        if (!entry) {
          skipped(relative);
          return {};
        }
        written.insert_or_assign(relative, entry->sha512);
        if (entry->replaced_link) task.add_replaced_link(relative);
        return {};
      },
      skipped));
  std::vector<WrittenOverride> out;
  out.reserve(written.size());
  for (auto& [path, sha512] : written) out.push_back({path, std::move(sha512)});
  return out;
}

}  // namespace varu::content
