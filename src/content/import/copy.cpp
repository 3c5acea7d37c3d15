#include "content/import/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "base/atomic_write.h"
#include "base/unique_fd.h"
#include "content/import/file_text.h"
#include "content/import/reader_rules.h"
#include "core/log.h"
#include "core/util/beneath.h"
#include "core/util/fs.h"
#include "core/util/proc.h"
#include "core/util/size.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_content::import";

struct Entry {
  // A `LinkedFile` is a link to a regular file inside the source, copied as
  // that file; a `Link` is any other link, left out.
  enum class Type : std::uint8_t { Folder, File, LinkedFile, Link };
  Type type;
  fs::path relative;
  std::uint64_t size = 0;
  fs::path target;  // a `LinkedFile`'s resolved target
};

core::CoreError io_error_at(const fs::path& path, std::error_code ec) { return core::CoreError::io(path, ec); }

void set_stage(const core::TaskHandle& task, const char* code, const char* english) {
  if (task.task()) task.set_stage(core::Phrase{code, {}, english});
}

std::optional<fs::path> canonical_of(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

std::int64_t capped(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

// A link found by the scan: a link to a regular file inside the source (its
// canonical form `root`) is that file's content; a link to a folder, one
// that leads out of the source (to the user's other files, a key, a
// password store) and one whose target is gone are left out.
Entry link_entry(const fs::path& root, const fs::path& link, fs::path relative) {
  if (const auto resolved = canonical_of(link); resolved && internal::lies_inside(*resolved, root)) {
    struct stat st {};
    if (::stat(resolved->c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return {Entry::Type::LinkedFile, std::move(relative), static_cast<std::uint64_t>(st.st_size), *resolved};
  }
  return {Entry::Type::Link, std::move(relative)};
}

core::Result<std::vector<Entry>> scan(const fs::path& source, bool saves, bool screenshots) {
  const fs::path root = canonical_of(source).value_or(source);
  std::vector<Entry> out;
  std::vector<fs::path> stack{fs::path()};
  while (!stack.empty()) {
    const fs::path rel = std::move(stack.back());
    stack.pop_back();
    const fs::path dir = rel.empty() ? source : source / rel;
    const core::FolderListing listing = core::list_folder(dir);
    for (const fs::directory_entry& entry : listing.entries) {
      const fs::path entry_rel = rel / entry.path().filename();
      if (skip_entry(entry_rel, saves, screenshots)) continue;
      std::error_code ec;
      const fs::file_status st = entry.symlink_status(ec);
      if (ec) return std::unexpected(io_error_at(entry.path(), ec));
      if (fs::is_symlink(st)) {
        out.push_back(link_entry(root, entry.path(), entry_rel));
      } else if (fs::is_directory(st)) {
        out.push_back({Entry::Type::Folder, entry_rel});
        stack.push_back(entry_rel);
      } else if (fs::is_regular_file(st)) {
        const std::uintmax_t size = entry.file_size(ec);
        if (ec) return std::unexpected(io_error_at(entry.path(), ec));
        out.push_back({Entry::Type::File, entry_rel, size});
      }
    }
    if (listing.error) return std::unexpected(io_error_at(dir, listing.error));
  }
  return out;
}

// What a copy found standing at a name in the destination and replaced:
// nothing, or a link (noted in the report).
enum class Stood : std::uint8_t { Nothing, Link };

// The folder `relative` made beneath the held destination (its missing
// parents too, each in its held parent): a link standing at its name is
// replaced by the folder, never followed. Nothing when a folder on the way
// leads out of the destination.
core::Result<std::optional<Stood>> make_folder(const core::FolderHandle& root, const fs::path& relative) {
  const auto place = VARU_TRY(root.find(relative, {.follow_link = false, .make_folders = true}));
  if (!place) return std::nullopt;
  Stood stood = Stood::Nothing;
  if (place->existing && S_ISDIR(place->existing->st_mode)) return stood;
  const int dir = place->dir.get();
  if (place->existing && S_ISLNK(place->existing->st_mode)) {
    if (::unlinkat(dir, place->name.c_str(), 0) != 0 && errno != ENOENT)
      return std::unexpected(core::CoreError::io_errno(place->path(root), errno));
    stood = Stood::Link;
  }
  if (::mkdirat(dir, place->name.c_str(), 0777) != 0)
    return std::unexpected(core::CoreError::io_errno(place->path(root), errno));
  return stood;
}

// Copies the regular file `from` (links followed) to `relative` beneath
// the held destination, with its permission bits (and, when asked, its
// modification time): into a temporary in the file's held folder, created
// exclusively and never through a link, renamed over the name, so that a
// link standing there is replaced, never written through. Not flushed one
// by one: a failed import removes the whole copy. Nothing when a folder on
// the way leads out of the destination; a folder on the way that can't be
// made is `Io` on it, a failed copy `Io` on `entry` (the source's entry).
core::Result<std::optional<Stood>> copy_file_beneath(const core::FolderHandle& root, const fs::path& from,
                                                     const fs::path& entry, const fs::path& relative, bool keep_time) {
  const auto place = VARU_TRY(root.find(relative, {.follow_link = false, .make_folders = true}));
  if (!place) return std::nullopt;
  const Stood stood = place->existing && S_ISLNK(place->existing->st_mode) ? Stood::Link : Stood::Nothing;
  auto source = core::open_regular_file(from);
  if (!source) {
    const auto* io = source.error().get<core::IoError>();
    return std::unexpected(io_error_at(entry, io ? io->source.code : std::make_error_code(std::errc::io_error)));
  }
  struct stat st {};
  if (::fstat(source->get(), &st) != 0) return std::unexpected(core::CoreError::io_errno(entry, errno));
  const mode_t mode = st.st_mode & 07777;
  const int dir = place->dir.get();
  std::string temp;
  base::UniqueFd out;
  for (int tries = 0; tries < 16 && !out; ++tries) {
    temp = base::temp_name_for(place->name);
    out.reset(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out && errno != EEXIST) break;
  }
  if (!out) return std::unexpected(core::CoreError::io_errno(entry, errno));
  const auto copied = core::copy_remaining_bytes(source->get(), out.get());
  int err = copied ? 0 : copied.error();
  if (err == 0 && ::fchmod(out.get(), mode) != 0) err = errno;
  if (err == 0 && keep_time) {
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, st.st_mtim};
    (void)::futimens(out.get(), times);
  }
  if (const int closed = out.close(); closed != 0 && closed != EINTR && err == 0) err = closed;
  if (err == 0 && ::renameat(dir, temp.c_str(), dir, place->name.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(dir, temp.c_str(), 0);
    return std::unexpected(core::CoreError::io_errno(entry, err));
  }
  return stood;
}

}  // namespace

MountFreeBytes mount_free_bytes() {
  return [](const fs::path& canonical) -> std::optional<std::uint64_t> {
    struct statvfs v {};
    if (::statvfs(canonical.c_str(), &v) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
  };
}

bool game_folder_in_use(const fs::path& folder) {
  const auto target = canonical_of(folder);
  if (!target) return false;
  for (const core::proc::Stat& p : core::proc::list_pids()) {
    const std::string name = base::lower_ascii(p.comm);
    if (name.find("java") == std::string::npos) continue;
    const std::vector<std::string> args = core::proc::cmdline_of(p.pid);
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "--gameDir")
        if (const auto dir = canonical_of(args[i + 1]); dir && *dir == *target) return true;
  }
  return false;
}

core::Result<CopyReport> copy_game_folder(const fs::path& source, const fs::path& destination, bool include_saves,
                                          bool include_screenshots, const core::TaskHandle& task,
                                          const MountFreeBytes& free_bytes) {
  set_stage(task, "checking", "Checking");
  std::error_code ec;
  if (!fs::is_directory(source, ec))
    return std::unexpected(
        core::CoreError::area("import_source_not_found", "This instance's folder is gone.", {}, source.string()));
  if (game_folder_in_use(source))
    return std::unexpected(
        core::CoreError::area("import_source_in_use", "This instance is running: close Minecraft first."));
  if (fs::exists(fs::symlink_status(destination, ec))) {
    const core::FolderListing listing = core::list_folder(destination);
    if (listing.entries.empty() && listing.error) return std::unexpected(io_error_at(destination, listing.error));
    if (!listing.entries.empty())
      return std::unexpected(core::CoreError::invalid_input(destination.string() + " isn't empty."));
  }

  set_stage(task, "scanning", "Scanning");
  const std::vector<Entry> entries = VARU_TRY(scan(source, include_saves, include_screenshots));
  std::uint64_t total = 0;
  for (const Entry& e : entries) total += e.size;

  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(io_error_at(destination, ec));
  if (const auto canonical = canonical_of(destination); canonical && free_bytes)
    if (const auto free = free_bytes(*canonical); free && *free < total + kCopySpaceMargin) {
      const std::uint64_t needed = total + kCopySpaceMargin;
      return std::unexpected(core::CoreError::area("import_insufficient_space",
                                                   "Not enough disk space: this needs " +
                                                       core::format_byte_size(needed) + " and " +
                                                       core::format_byte_size(*free) + " is free.",
                                                   {{"needed", capped(needed)}, {"free", capped(*free)}}));
    }

  set_stage(task, "copying", "Copying");
  if (task.task()) {
    task.begin_progress(core::ProgressUnit::Bytes);
    task.add_total(total);
  }
  CopyReport report;
  // Every copy is made beneath the destination, held open: a folder on the
  // way that is a link leading out is never followed, and a link standing
  // at a name the copy writes (one put there while it ran) is replaced.
  const core::FolderHandle root = VARU_TRY(core::FolderHandle::open(destination));
  const auto note = [&](const Entry& e, std::optional<Stood> stood) {
    if (!stood) {
      core::log::warn(kTarget, "import: skipping {} (a folder on its way leads out of the instance)",
                      e.relative.string());
      if (task.task()) task.add_skipped(e.relative.generic_string());
      if (std::ranges::find(report.notices, "symlink_skipped") == report.notices.end())
        report.notices.emplace_back("symlink_skipped");
      return false;
    }
    if (*stood == Stood::Link) {
      core::log::warn(kTarget, "import: replaced the link at {} with the copy", e.relative.string());
      report.replaced_links.push_back(e.relative.generic_string());
      if (task.task()) task.add_replaced_link(e.relative.generic_string());
    }
    return true;
  };
  for (const Entry& e : entries) {
    if (task.task() && task.is_cancelled()) return std::unexpected(core::CoreError::cancelled());
    const fs::path from = source / e.relative;
    if (e.type == Entry::Type::Folder) {
      note(e, VARU_TRY(make_folder(root, e.relative)));
      continue;
    }
    if (e.type == Entry::Type::File || e.type == Entry::Type::LinkedFile) {
      const bool file = e.type == Entry::Type::File;
      if (!note(e, VARU_TRY(copy_file_beneath(root, file ? from : e.target, from, e.relative, file)))) continue;
      if (file) {
        ++report.files;
      } else {
        ++report.links;
      }
      report.bytes += e.size;
      if (task.task()) task.advance(e.size);
      continue;
    }
    core::log::warn(kTarget, "import: skipping the link {} (it leads out of the instance or nowhere)",
                    e.relative.string());
    if (task.task()) task.add_skipped(e.relative.generic_string());
    if (std::ranges::find(report.notices, "symlink_skipped") == report.notices.end())
      report.notices.emplace_back("symlink_skipped");
  }
  return report;
}

}  // namespace varu::content
