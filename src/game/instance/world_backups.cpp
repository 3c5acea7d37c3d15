/*
 * Makes, lists, deletes and restores ZIP backups of world folders. A backup's file name is its
 * only record: backup_path writes world and UTC time into it, and backup_entry reads them back for
 * the list. Whatever removes or replaces a world first writes a backup of it with backup_world,
 * then asks again whether the game runs, and only then touches the saves folder. Worlds are moved
 * by renames through a hidden work folder inside saves, so a half-extracted or half-deleted world
 * doesn't appear under its own name. The caller's WorldGuard is held throughout, and progress
 * callbacks that are unset are skipped.
 */
#include "game/instance/world_backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>

#include "base/ascii.h"
#include "base/ascii_digits.h"
#include "base/unique_fd.h"
#include "core/ignore.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/util/extract_folder.h"
#include "core/util/fs.h"
#include "core/util/nbt.h"
#include "core/util/path_name.h"
#include "core/util/staged_file.h"
#include "core/util/time.h"
#include "game/instance/nbt_edit.h"

namespace varu::game {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_game::instance::backups";
constexpr std::size_t kChunk = 256 * 1024;

core::CoreError damaged(std::string detail) {
  return core::CoreError::area("world_backup_damaged", "This backup is damaged.", {}, std::move(detail));
}

core::CoreError zip_failure(const fs::path& path, zip_error_t* error) {
  return core::CoreError::io_other(path, zip_error_strerror(error));
}

// Uses lstat, so a dangling symlink also counts as taking the name. A path that can't be looked at
// for another reason counts as absent.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Takes digits only and checks nothing: backup_entry has matched them against its shape
// beforehand, and at most four at a time, so the int can't overflow.
int num(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// The layout must stay in step with the shape in backup_entry, or new backups would no longer be
// recognised. UTC keeps the names in time order across changes of the local clock.
std::string utc_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// A hidden work folder `.varu-<tag>-<pid>-<n>` made inside `parent`.
core::Result<fs::path> temp_dir(const fs::path& parent, std::string_view tag) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return core::fail(core::CoreError::io(parent, ec));
  // mkdir both tests and claims a name in one step, so two callers can't get the same folder. Only
  // a taken name moves on to the next number; any other error ends the search.
  for (unsigned n = 0;; ++n) {
    fs::path candidate = parent / fmt::format(".varu-{}-{}-{}", tag, ::getpid(), n);
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST) return core::fail(core::CoreError::io_errno(candidate, errno));
  }
}

// Gives a name relative to `folder`, not a full path. With "World" and "World-2" taken, the result
// is "World-3".
fs::path free_name(const fs::path& folder, std::string_view name) {
  if (!exists_no_follow(folder / name)) return fs::path(name);
  for (unsigned n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}", name, n);
    if (!exists_no_follow(folder / candidate)) return candidate;
  }
}

// Failing to clean is only logged, because by then the outcome of the caller's work is settled.
void clean(const fs::path& work) {
  std::error_code ec;
  fs::remove_all(work, ec);
  if (ec) core::log::warn(kTarget, "couldn't clean {}: {}", work.string(), ec.message());
}

core::Status remove_world(const fs::path& saves, const fs::path& world_dir) {
  fs::path work = VARU_TRY(temp_dir(saves, "removing"));
  std::error_code ec;
  // The rename takes the whole world out of its place in one step, and the slow recursive delete
  // then works on the hidden copy. If that delete stops halfway, no partial world is left under
  // the old name, and the removal still counts as done.
  fs::rename(world_dir, work / "world", ec);
  if (ec) return core::fail(core::CoreError::io(world_dir, ec));
  clean(work);
  return {};
}

// Sets the name stored in level.dat, not the folder's name. Every failure is only logged: the copy
// is then still restored, under the name it had.
void rename_copy(const fs::path& world_dir, std::string_view name) {
  const fs::path level = world_dir / "level.dat";
  auto bytes = core::read_whole_file(level);
  auto root = bytes ? core::nbt_read_file_bytes(*bytes) : core::Result<core::NbtCompound>(core::fail(bytes.error()));
  core::NbtTag* data = root ? compound_find(*root, "Data") : nullptr;
  // This points into `root`, so the change made through it is part of what is written out from
  // `root` below.
  auto* compound = data ? std::get_if<core::NbtCompound>(&data->value) : nullptr;
  if (!compound) {
    core::log::warn(kTarget, "couldn't read the restored copy's level.dat to rename it");
    return;
  }
  compound_set(*compound, "LevelName", std::string(name));
  auto out = core::nbt_write_file_bytes(*root, true);
  if (!out) {
    core::log::warn(kTarget, "couldn't read the restored copy's level.dat to rename it");
    return;
  }
  if (auto w = core::write_atomic(level, *out); !w)
    core::log::warn(kTarget, "couldn't rename the restored copy: {}", w.error().to_string());
}

// The entry's path below the archive root, or none when it would leave it.
std::optional<std::vector<std::string>> safe_segments(std::string_view name) {
  // Absolute paths, drive prefixes such as "C:" and embedded zero bytes are refused outright.
  // Backslashes count as separators too, since some ZIP writers use them.
  if (name.find('\0') != std::string_view::npos || name.empty() || name.front() == '/' || name.front() == '\\' ||
      (name.size() > 1 && name[1] == ':'))
    return std::nullopt;
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last segment is closed like the others.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
    std::string_view seg = name.substr(start, i - start);
    start = i + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." may only undo a segment of the same name: "a/../b" gives {"b"}, while "a/../../b"
      // would climb above the root and gives none.
      if (out.empty()) return std::nullopt;
      out.pop_back();
      continue;
    }
    out.emplace_back(seg);
  }
  return out;
}

// `rel` is the path below the world folder with '/' separators, as the ZIP entry needs it. `size`
// is what lstat said during the walk and only feeds the progress total.
struct WalkedFile {
  std::string rel;
  fs::path path;
  std::uint64_t size;
};

}  // namespace

core::CoreError world_game_running() {
  return core::CoreError::area("world_game_running", "Close Minecraft first: this world may be open.");
}

nlohmann::ordered_json world_backup_json(const WorldBackup& b) {
  return nlohmann::ordered_json{{"file", b.file}, {"world", b.world}, {"createdAt", b.created_at}, {"sizeBytes", b.size_bytes}};
}

nlohmann::ordered_json world_backups_json(const std::vector<WorldBackup>& backups) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& b : backups) out.push_back(world_backup_json(b));
  return out;
}

nlohmann::ordered_json restore_outcome_json(const RestoreOutcome& r) {
  nlohmann::ordered_json o{{"folder", r.folder}};
  if (r.replaced) o["replaced"] = world_backup_json(*r.replaced);
  return o;
}

// Each callback holds its own copy of the handle, so the result can outlive the handle passed in.
// A step starts out counting items; bytes_total switches it to bytes, so it must come after
// `step`.
BackupProgress task_progress(const core::TaskHandle& handle) {
  BackupProgress p;
  p.cancel = handle.cancellation();
  p.step = [handle = core::TaskHandle(handle)](std::string_view step, std::string_view title) mutable {
    handle.set_stage(core::Phrase{std::string(step), {}, std::string(title)});
    handle.begin_progress(core::ProgressUnit::Items);
  };
  p.bytes_total = [handle = core::TaskHandle(handle)](std::uint64_t total) mutable {
    handle.begin_progress(core::ProgressUnit::Bytes);
    handle.set_total(total);
  };
  p.advance = [handle = core::TaskHandle(handle)](std::uint64_t n) mutable { handle.advance(n); };
  return p;
}

fs::path backups_dir(const core::Paths& paths, std::string_view instance_id) {
  return paths.root / "backups" / core::safe_path_segment(instance_id);
}

// Splits a backup's file name into world and time, or gives none for names of another form.
// "My_World-2024-02-29_10-00-00_2.zip" first loses ".zip" and "_2"; the last 20 characters are
// then the stamp, and "My_World" is left as the world.
std::optional<BackupName> backup_entry(std::string_view file) {
  if (!file.ends_with(".zip")) return std::nullopt;
  std::string_view stem = file.substr(0, file.size() - 4);
  // Strips the number backup_path adds to a taken name. Without such a number the last '_' stands
  // before the time, whose hyphens fail the digit test, so the stamp stays whole.
  if (auto us = stem.rfind('_'); us != std::string_view::npos && base::is_ascii_digits(stem.substr(us + 1)) && us > 20)
    stem = stem.substr(0, us);
  // The stamp alone takes 20 characters, so at least one must be left for the world's name.
  if (stem.size() <= 20) return std::nullopt;
  std::string_view tail = stem.substr(stem.size() - 20);
  // -YYYY-MM-DD_hh-mm-ss
  static constexpr std::string_view kShape = "-0000-00-00_00-00-00";
  // A '0' in the shape stands for any digit; every other character must match exactly.
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    bool digit = kShape[i] == '0';
    if (digit ? !(tail[i] >= '0' && tail[i] <= '9') : tail[i] != kShape[i]) return std::nullopt;
  }
  core::DateTime t;
  t.year = num(tail.substr(1, 4));
  t.month = static_cast<std::uint32_t>(num(tail.substr(6, 2)));
  t.day = static_cast<std::uint32_t>(num(tail.substr(9, 2)));
  t.hour = static_cast<std::uint32_t>(num(tail.substr(12, 2)));
  t.minute = static_cast<std::uint32_t>(num(tail.substr(15, 2)));
  t.second = static_cast<std::uint32_t>(num(tail.substr(18, 2)));
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  // The month is checked first because it indexes kDays. February gets its extra day in leap
  // years: 2024 and 2000 have 29, 1900 has 28.
  if (t.month < 1 || t.month > 12 || t.day < 1 ||
      static_cast<int>(t.day) > kDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0) || t.hour > 23 || t.minute > 59 ||
      t.second > 59)
    return std::nullopt;
  std::string text = core::format_rfc3339(t);
  return BackupName{std::string(stem.substr(0, stem.size() - 20)), text};
}

namespace {

// The first free `<world>-<stamp>[_n].zip` for now. Creates nothing.
fs::path backup_path(const fs::path& backups, std::string_view world) {
  const std::string base = fmt::format("{}-{}", world, utc_stamp());
  fs::path candidate = backups / (base + ".zip");
  // The second backup of a world within the same second gets "_2", the third "_3". The separator
  // is '_' and not '-' so that backup_entry can tell the number from the time.
  for (unsigned n = 2; exists_no_follow(candidate); ++n) candidate = backups / fmt::format("{}_{}.zip", base, n);
  return candidate;
}

}  // namespace

// Gives none for a name that isn't a backup's, and for anything that isn't a regular file once
// links are followed.
std::optional<WorldBackup> read_entry(const fs::path& file) {
  std::string name = file.filename().string();
  auto parsed = backup_entry(name);
  if (!parsed) return std::nullopt;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return WorldBackup{std::move(name), parsed->world, parsed->created_at, static_cast<std::uint64_t>(st.st_size)};
}

std::vector<WorldBackup> list_backups(const fs::path& backups) {
  std::vector<WorldBackup> out;
  // Other files in the folder are passed over silently, and an error of the listing isn't
  // reported: the entries that came back are used.
  for (const fs::directory_entry& entry : core::list_folder(backups).entries)
    if (auto b = read_entry(entry.path())) out.push_back(std::move(*b));
  std::ranges::sort(out, [](const WorldBackup& a, const WorldBackup& b) {
    // Newest first. The times all share one text format, so comparing the strings compares the
    // times; the file name settles ties and keeps the order stable between calls.
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.file > b.file;
  });
  return out;
}

core::Status delete_backup(const fs::path& file) {
  // A file that is already gone counts as deleted.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return core::fail(core::CoreError::io_errno(file, errno));
  return {};
}

namespace {

// Writes the world folder into `backup_file` (via a verified temporary).
core::Status backup_world(const fs::path& world_dir, std::string_view world, const fs::path& backup_file,
                          const BackupProgress& progress) {
  struct stat st {};
  // level.dat is what marks a folder as a world; without it there is nothing to back up.
  if (::stat((world_dir / "level.dat").c_str(), &st) != 0) return core::fail(core::CoreError::not_found("This world"));

  std::vector<std::string> folders;
  std::vector<WalkedFile> files;
  // An explicit stack replaces recursion, so the depth of the world's folders doesn't use up the
  // call stack.
  std::vector<std::pair<fs::path, std::string>> stack{{world_dir, ""}};
  while (!stack.empty()) {
    auto [dir, rel_dir] = std::move(stack.back());
    stack.pop_back();
    core::FolderListing listing = core::list_folder(dir);
    // A folder that can't be read fails the backup: a backup with gaps would be worse than none,
    // as delete_world relies on it.
    if (listing.error) return core::fail(core::CoreError::io(dir, listing.error));
    std::vector<fs::path> entries;
    for (fs::directory_entry& entry : listing.entries) entries.push_back(std::move(entry).path());
    std::ranges::sort(entries, [](const fs::path& a, const fs::path& b) {
      return a.filename().native() < b.filename().native();
    });
    for (const fs::path& p : entries) {
      const std::string name = p.filename().string();
      const std::string rel = rel_dir.empty() ? name : rel_dir + "/" + name;
      struct stat est {};
      if (::lstat(p.c_str(), &est) != 0) return core::fail(core::CoreError::io_errno(p, errno));
      if (S_ISDIR(est.st_mode)) {
        folders.push_back(rel);
        stack.emplace_back(p, rel);
      } else if (S_ISLNK(est.st_mode)) {
        core::log::warn(kTarget, "world backup: skipping the symlink {}", rel);
      } else if (S_ISREG(est.st_mode)) {
        // Only the lock file at the world's top is left out; a file of that name deeper down is
        // kept.
        if (rel_dir.empty() && name == "session.lock") continue;
        files.push_back({rel, p, static_cast<std::uint64_t>(est.st_size)});
      }
    }
  }
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  if (progress.bytes_total) progress.bytes_total(total);

  // Staged owner-only; the ZIP writer renames a temporary of its own over
  // ours, made no wider than ours. Removed on any failure below.
  core::StagedFile staged = VARU_TRY(core::StagedFile::open(backup_file));
  staged.hand_over();
  const fs::path temp = staged.temp();

  int zerr = 0;
  zip_t* z = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    auto err = zip_failure(temp, &e);
    zip_error_fini(&e);
    return core::fail(std::move(err));
  }
  auto add_dir = [&](const std::string& name) { return zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8) >= 0; };
  // Everything goes below one folder named after the world, which extract_backup strips again.
  // Folders get entries of their own, so empty ones survive a restore.
  bool ok = add_dir(std::string(world) + "/");
  for (std::size_t i = 0; ok && i < folders.size(); ++i) ok = add_dir(std::string(world) + "/" + folders[i] + "/");
  for (std::size_t i = 0; ok && i < files.size(); ++i) {
    if (progress.cancel.is_cancelled()) {
      zip_discard(z);
      return core::fail(core::CoreError::cancelled());
    }
    // This only names the file; libzip reads its contents during zip_close. A file that vanishes
    // in between therefore fails there.
    zip_source_t* src = zip_source_file(z, files[i].path.c_str(), 0, -1);
    if (!src) {
      ok = false;
      break;
    }
    zip_int64_t idx = zip_file_add(z, (std::string(world) + "/" + files[i].rel).c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // The archive owns the source only once the add has succeeded, so after a failure it must be
      // freed here.
      zip_source_free(src);
      ok = false;
      break;
    }
    // Deflate at level 1, the fastest.
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
  }
  if (!ok) {
    // The error belongs to the archive, so its text is taken before zip_discard frees it.
    auto err = zip_failure(temp, zip_get_error(z));
    zip_discard(z);
    return core::fail(std::move(err));
  }
  // Progress and cancellation while the archive is written.
  struct Watch {
    const BackupProgress* progress;
    std::uint64_t total;
    std::uint64_t reported = 0;
  } watch{&progress, total};
  zip_register_progress_callback_with_state(
      z, 0.001,
      [](zip_t*, double fraction, void* ud) {
        auto* w = static_cast<Watch*>(ud);
        // libzip tells a fraction of the whole, while `advance` wants the bytes added since last
        // time. With a total of 1000, fractions 0.25 and then 0.4 report 250 and then 150. A
        // fraction that falls back reports nothing.
        auto now = static_cast<std::uint64_t>(fraction * static_cast<double>(w->total));
        if (now > w->reported && w->progress->advance) w->progress->advance(now - w->reported);
        w->reported = std::max(now, w->reported);
      },
      nullptr, &watch);
  zip_register_cancel_callback_with_state(
      z, [](zip_t*, void* ud) { return static_cast<Watch*>(ud)->progress->cancel.is_cancelled() ? 1 : 0; }, nullptr,
      &watch);
  // The compressing and writing happen here. On failure zip_close leaves the archive open, so it
  // still has to be discarded.
  if (zip_close(z) != 0) {
    bool cancelled = zip_error_code_zip(zip_get_error(z)) == ZIP_ER_CANCELLED;
    auto err = cancelled ? core::CoreError::cancelled() : zip_failure(temp, zip_get_error(z));
    zip_discard(z);
    return core::fail(std::move(err));
  }
  // Reads the finished file back with libzip's stricter consistency checks before it can become a
  // backup.
  zip_t* check = zip_open(temp.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
  if (!check) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    auto err = zip_failure(temp, &e);
    zip_error_fini(&e);
    return core::fail(std::move(err));
  }
  auto found = static_cast<std::uint64_t>(zip_get_num_entries(check, 0));
  zip_discard(check);
  // The 1 is the world's own folder entry: 2 folders and 5 files make 8 entries.
  const std::uint64_t expected = 1 + folders.size() + files.size();
  if (found != expected)
    return core::fail(
        core::CoreError::invalid_data(temp.string(), fmt::format("{} entries, {} expected", found, expected)));
  // Given its mode, flushed and renamed into place.
  return staged.place();
}

}  // namespace

// Unpacks a backup into `target`, which must not exist yet. On failure or cancellation the part
// already written stays, and the caller has to remove it; restore does so with its work folder.
core::Status extract_backup(const fs::path& backup_file, const fs::path& target, const BackupProgress& progress) {
  base::UniqueFd fd = VARU_TRY(core::open_regular_file(backup_file));
  int zerr = 0;
  zip_t* z = zip_fdopen(fd.get(), ZIP_RDONLY, &zerr);
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return core::fail(damaged(text));
  }
  fd.release();  // libzip owns it now: zip_discard closes it
  // Closes the archive on every way out below. It is declared after the release, so the descriptor
  // has one owner at a time.
  struct Closer {
    zip_t* z;
    ~Closer() { zip_discard(z); }
  } closer{z};

  const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(z, 0));
  // Archives come in two layouts. With level.dat at the root, paths are used as they are;
  // otherwise the first folder is dropped, so "World/region/a" becomes "region/a".
  const bool root_mode = zip_name_locate(z, "level.dat", 0) >= 0;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    // Entries that don't state a size are left out of the total, which serves progress only.
    if (zip_stat_index(z, i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) total += st.size;
  }
  if (progress.bytes_total) progress.bytes_total(total);
  // mkdir fails when the folder exists, so a backup can't be mixed with files already there.
  if (::mkdir(target.c_str(), 0777) != 0) return core::fail(core::CoreError::io_errno(target, errno));
  // Entries are placed beneath the new world folder without following links.
  auto out = VARU_TRY(core::ExtractFolder::open(target, core::path_display(backup_file)));

  bool level = false;
  for (zip_uint64_t i = 0; i < count; ++i) {
    if (progress.cancel.is_cancelled()) return core::fail(core::CoreError::cancelled());
    const char* raw = zip_get_name(z, i, 0);
    if (!raw) return core::fail(damaged(zip_error_strerror(zip_get_error(z))));
    std::string_view name = raw;
    auto segments = safe_segments(name);
    if (!segments) {
      core::log::warn(kTarget, "world restore: skipping an unsafe entry");
      continue;
    }
    if (!root_mode && !segments->empty()) segments->erase(segments->begin());
    // The world's own folder entry has nothing left once its first segment is gone.
    if (segments->empty()) continue;
    std::string rel;
    for (const auto& s : *segments) rel += (rel.empty() ? "" : "/") + s;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // Unix writers keep the file mode in the upper 16 bits of the attributes, where a symlink's
    // type is 0xA000. A regular file's 0x8000 has only one of the two masked bits and passes.
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX &&
        ((attributes >> 16) & 0xA000) == 0xA000) {
      core::log::warn(kTarget, "world restore: skipping the symlink {}", rel);
      continue;
    }
    if (name.ends_with('/') || name.ends_with('\\')) {
      VARU_TRY_VOID(out.make_dirs(rel, std::nullopt, rel));
      continue;
    }
    zip_file_t* in = zip_fopen_index(z, i, 0);
    if (!in) return core::fail(damaged(zip_error_strerror(zip_get_error(z))));
    bool read_failed = false;
    auto copied = out.write_file(
        rel,
        [&](char* chunk, std::size_t size) -> long {
          zip_int64_t n = zip_fread(in, chunk, size);
          if (n < 0) {
            // Tells damage in the archive apart from a failure to write to disk, since write_file
            // fails in both cases.
            read_failed = true;
            return -1;
          }
          if (n > 0 && progress.advance) progress.advance(static_cast<std::uint64_t>(n));
          return static_cast<long>(n);
        },
        std::nullopt, UINT64_MAX, rel);
    if (!copied && read_failed) {
      // The message belongs to the entry's handle, so it is copied before the handle is closed.
      std::string text = zip_error_strerror(zip_file_get_error(in));
      zip_fclose(in);
      return core::fail(damaged(text));
    }
    zip_fclose(in);
    if (!copied) return core::fail(std::move(copied).error());
    if (rel == "level.dat") level = true;
  }
  // Everything may have unpacked without error and still not be a world.
  if (!level) return core::fail(damaged("no level.dat"));
  return {};
}

core::Result<WorldBackup> backup(const fs::path& world_dir, std::string_view world, const fs::path& backups,
                                 WorldGuard guard, const BackupProgress& progress) {
  core::ignore(guard, "held until the body ends");
  if (progress.step) progress.step("backingUp", "Backing up");
  fs::path file = backup_path(backups, world);
  // The file is read back through read_entry, so the result matches what list_backups will show.
  VARU_TRY_VOID(backup_world(world_dir, world, file, progress));
  auto entry = read_entry(file);
  if (!entry) return core::fail(core::CoreError::not_found("The new backup"));
  return *entry;
}

// Removes the world only after its backup is complete and can be read as an entry; any failure
// before that leaves the world untouched.
core::Result<WorldBackup> delete_world(const fs::path& saves, const fs::path& world_dir, std::string_view world,
                                       const fs::path& backups, std::string_view instance_id, const Game& game,
                                       WorldGuard guard, const BackupProgress& progress) {
  if (progress.step) progress.step("backingUp", "Backing up");
  fs::path file = backup_path(backups, world);
  VARU_TRY_VOID(backup_world(world_dir, world, file, progress));
  auto entry = read_entry(file);
  if (!entry) return core::fail(core::CoreError::not_found("The new backup"));
  // A game started since the command's check: the backup stays, the world too.
  if (game.is_busy(instance_id)) return core::fail(world_game_running());
  VARU_TRY_VOID(remove_world(saves, world_dir));
  core::ignore(guard, "held until the body ends");
  return *entry;
}

// Puts a backup in place of the world or, with `copy_name`, beside it as a new folder. All
// unpacking is done in a work folder, so a damaged backup or a cancellation leaves the present
// world as it was.
core::Result<RestoreOutcome> restore(const fs::path& saves, std::string_view world, const fs::path& backups,
                                     const fs::path& backup_file, std::string_view instance_id, const Game& game,
                                     std::optional<std::string> copy_name, WorldGuard guard,
                                     const BackupProgress& progress) {
  core::ignore(guard, "held until the body ends");
  const fs::path world_dir = saves / world;
  RestoreOutcome outcome;
  struct stat st {};
  // A copy replaces nothing, so only a restore in place backs up the present world, and only when
  // there is a level.dat.
  if (!copy_name && ::stat((world_dir / "level.dat").c_str(), &st) == 0) {
    if (progress.step) progress.step("backingUpCurrent", "Backing up the current world");
    fs::path file = backup_path(backups, world);
    VARU_TRY_VOID(backup_world(world_dir, world, file, progress));
    outcome.replaced = read_entry(file);
  }
  if (progress.step) progress.step("restoring", "Restoring");
  // Made inside saves so that the final moves are plain renames within one folder tree, not
  // copies.
  fs::path work = VARU_TRY(temp_dir(saves, "restoring"));
  bool keep_work = false;
  // The steps sit in a lambda so that each early return still reaches the cleanup below.
  auto result = [&]() -> core::Status {
    VARU_TRY_VOID(extract_backup(backup_file, work / "world", progress));
    // Unpacking can take long and a game may have started meanwhile, so this is asked right before
    // the saves folder changes.
    if (game.is_busy(instance_id)) return core::fail(world_game_running());
    std::error_code ec;
    if (!copy_name) {
      if (!exists_no_follow(world_dir)) {
        fs::rename(work / "world", world_dir, ec);
        if (ec) return core::fail(core::CoreError::io(world_dir, ec));
      } else {
        // The old world is moved aside, not deleted, so it can be put back if the second rename
        // fails.
        fs::rename(world_dir, work / "replaced", ec);
        if (ec) return core::fail(core::CoreError::io(world_dir, ec));
        fs::rename(work / "world", world_dir, ec);
        if (ec) {
          std::error_code back;
          fs::rename(work / "replaced", world_dir, back);
          // When the old world can't go back, it lives only in the work folder: keep it.
          keep_work = static_cast<bool>(back);
          return core::fail(core::CoreError::io(world_dir, ec));
        }
      }
      outcome.folder = std::string(world);
      return {};
    }
    const std::string_view trimmed = base::trim_ascii_space(*copy_name);
    // A blank name leaves the name stored in level.dat alone. The renaming is done in the work
    // folder, before the copy appears among the saves.
    if (!trimmed.empty()) rename_copy(work / "world", trimmed);
    // The folder is named after the original world, not after `copy_name`: a copy of "World" lands
    // in "World-2" when "World" is taken.
    fs::path folder = free_name(saves, world);
    fs::rename(work / "world", saves / folder, ec);
    if (ec) return core::fail(core::CoreError::io(saves / folder, ec));
    outcome.folder = folder.string();
    return {};
  }();
  // After a successful replacement this also deletes the old world, which was moved into the work
  // folder.
  if (!keep_work) clean(work);
  if (!result) return core::fail(std::move(result).error());
  return outcome;
}

}  // namespace varu::game
