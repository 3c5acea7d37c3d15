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
#include "content/import/file_text.h"
#include "content/import/reader_rules.h"
#include "content/util/move_file.h"
#include "core/log.h"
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

// The source's modification time on the new file (never through a link).
void copy_mtime(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return;
  const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, st.st_mtim};
  (void)::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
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
  for (const Entry& e : entries) {
    if (task.task() && task.is_cancelled()) return std::unexpected(core::CoreError::cancelled());
    const fs::path from = source / e.relative;
    const fs::path to = destination / e.relative;
    if (e.type == Entry::Type::Folder) {
      fs::create_directories(to, ec);
      if (ec) return std::unexpected(io_error_at(to, ec));
      continue;
    }
    fs::create_directories(to.parent_path(), ec);
    if (ec) return std::unexpected(io_error_at(to.parent_path(), ec));
    if (e.type == Entry::Type::File) {
      // Not flushed one by one: a failed import removes the whole copy.
      if (const int err = copy_into_new_file(from, to, false); err != 0)
        return std::unexpected(io_error_at(from, std::error_code(err, std::generic_category())));
      copy_mtime(from, to);
      ++report.files;
      report.bytes += e.size;
      if (task.task()) task.advance(e.size);
      continue;
    }
    if (e.type == Entry::Type::LinkedFile) {
      if (const int err = copy_into_new_file(e.target, to, false); err != 0)
        return std::unexpected(io_error_at(from, std::error_code(err, std::generic_category())));
      ++report.links;
      report.bytes += e.size;
      if (task.task()) task.advance(e.size);
      continue;
    }
    core::log::warn(kTarget, "import: skipping the link {} (it leads out of the instance or nowhere)",
                    e.relative.string());
    if (std::ranges::find(report.notices, "symlink_skipped") == report.notices.end())
      report.notices.emplace_back("symlink_skipped");
  }
  return report;
}

}  // namespace varu::content
