#include "content/mrpack/overrides.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>

#include "content/mrpack/pack_archive.h"
#include "content/util/relative_path.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/hash.h"
#include "core/util/staged_file.h"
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

core::Result<std::optional<std::string>> write_override_entry(const fs::path& root, std::string_view relative,
                                                              const EntryReader& read) {
  auto target = join_relative(root, relative);
  if (target) {
    if (auto placed = ensure_within(root, *target); !placed) target = std::unexpected(std::move(placed).error());
  }
  if (!target) {
    core::log::warn(kTarget, "skipping {}: {}", relative, target.error().to_string());
    return std::optional<std::string>();
  }
  // Staged as every atomic write is: a player's file it replaces keeps its
  // mode, and the temporary is owner-only until it has it.
  core::StagedFile staged = VARU_TRY(core::StagedFile::open(*target, {.sync = false, .create_parents = false}));
  core::Hasher sha512(core::HashKind::Sha512);
  BufferedWriter out(staged.fd());
  auto copied = read(*target, [&](std::string_view piece) -> core::Status {
    sha512.update(piece);
    if (const int err = out.write(piece); err != 0) return core::fail(core::CoreError::io_errno(*target, err));
    return {};
  });
  if (!copied) return core::fail(std::move(copied).error());
  if (const int err = out.flush(); err != 0) return core::fail(core::CoreError::io_errno(*target, err));
  VARU_TRY_VOID(staged.place());
  return std::optional<std::string>(core::digest_hex(std::move(sha512).finish()));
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
  // Each file passed over goes into the task's record, for the player.
  const SkippedOverride skipped = [&](const std::string& relative) { task.add_skipped(relative); };
  VARU_TRY(walk_override_files(
      pack, task.cancellation(), [&](std::uint64_t needed) { return check_free_space(needed, game_dir, free_space); },
      [&](const std::string& relative, std::uint64_t, const EntryReader& read) -> core::Status {
        const auto digest = VARU_TRY(write_override_entry(game_dir, relative, read));
        if (digest) written.insert_or_assign(relative, *digest);
        else skipped(relative);
        return {};
      },
      skipped));
  std::vector<WrittenOverride> out;
  out.reserve(written.size());
  for (auto& [path, sha512] : written) out.push_back({path, std::move(sha512)});
  return out;
}

}  // namespace varu::content
