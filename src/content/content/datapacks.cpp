/*
 * Copies an instance's data packs into the "datapacks" folder of each of its worlds and takes out
 * those that have left the instance. Packs are stamped once by size and newest change, then each
 * world is compared with its marker file, which records the owning instance and the stamp of each
 * pack placed there. The marker is what tells placed packs from those the player put in a world,
 * so it is rewritten whenever the records change, even after a failure. Copies are made under a
 * partial name and renamed when complete.
 */
#include "content/content/datapacks.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/ascii_affix.h"
#include "content/util/move_file.h"
#include "core/ignore.h"
#include "core/log.h"
#include "core/util/decimal.h"
#include "core/util/file_kind.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

// Copies a regular file (links followed) or a folder tree to `destination`,
// each file into a new file made exclusively and never through a link.
// Links and other kinds inside a folder are skipped. `Io` on the destination
// (a copy or a folder made), or on the source folder when it can't be
// listed, or on an entry whose status can't be read.
core::Status copy_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// The stamp of a path, links not followed (a link counts its own size);
// (0, 0) when it can't be examined.
PackStamp tree_stamp(const std::filesystem::path& path);

}  // namespace

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "varu_content::content::datapacks";

using Stamps = std::map<std::string, PackStamp>;  // by name, byte order

// Whole seconds are what the marker stores, so a stamp read back compares equal to a fresh one.
// Times before 1970 become 0, as the field is unsigned.
std::uint64_t whole_seconds(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

// The names in a folder (without "." and ".."), in listing order; none when
// it can't be listed.
std::optional<std::vector<std::string>> list_names(const fs::path& dir) {
  // No value means the listing failed, which differs from an empty folder; errno is still set for
  // copy_recursive to report.
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

Stamps instance_packs(const fs::path& source) {
  Stamps packs;
  // A missing folder counts as having no packs, so those recorded earlier are then removed from
  // the worlds.
  for (const std::string& name : list_names(source).value_or(std::vector<std::string>{})) {
    // Names become tab-separated marker fields and path components, so one with a tab, newline or
    // slash can't be carried.
    if (!core::utf8_valid(name) || !is_plain_name(name)) continue;
    const fs::path path = source / name;
    struct stat st;
    // The link itself is examined, so a linked pack is neither folder nor regular file and is
    // passed over.
    if (::lstat(path.c_str(), &st) != 0) continue;
    const bool pack = S_ISDIR(st.st_mode) ? core::is_regular_file_followed(path / "pack.mcmeta")
                                          : S_ISREG(st.st_mode) && base::ends_with_ignoring_ascii_case(name, ".zip");
    if (pack) packs.emplace(name, tree_stamp(path));
  }
  return packs;
}

// A decimal with an optional leading "+"; 0 for anything else.
std::uint64_t marker_number(std::string_view text) { return core::parse_decimal<std::uint64_t>(text).value_or(0); }

struct Marker {
  std::optional<std::string> owner;
  Stamps records;
};

Marker read_marker(const fs::path& path) {
  Marker marker;
  auto bytes = core::read_whole_file(path);
  // An unreadable marker gives no owner and no records, and packs already in the world then count
  // as the player's own.
  if (!bytes || !core::utf8_valid(*bytes)) return marker;
  std::string_view text(*bytes);
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Only a line that ended in a newline loses its "\r"; a last line without one keeps it.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (first) {
      first = false;
      // The nine characters are "instance" and its tab; the rest of the line is the id. The first
      // line is never read as a record, even when it doesn't match.
      if (line.size() >= 9 && line.starts_with("instance\t")) marker.owner = std::string(line.substr(9));
      continue;
    }
    std::string_view fields[3];
    for (std::string_view& field : fields) {
      const std::size_t tab = line.find('\t');
      field = line.substr(0, tab);
      line = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
      // Fields after a missing tab stay empty and read as 0, so a bare "foo.zip" gets the stamp
      // (0, 0), and a pack with any other stamp is copied anew.
      if (tab == std::string_view::npos) break;
    }
    // Recorded names are later joined to the world's folder and removed, so one such as "../x"
    // must not get in.
    if (!is_plain_name(fields[0])) continue;
    marker.records.insert_or_assign(std::string(fields[0]),
                                    PackStamp{marker_number(fields[1]), marker_number(fields[2])});
  }
  return marker;
}

// Instance "abc" with one pack gives "instance", tab, "abc", then a line "foo.zip", tab, "120",
// tab, "1700000000". The map's order makes equal records give equal text.
std::string marker_text(std::string_view instance_id, const Stamps& placed) {
  std::string out = fmt::format("{}\t{}\n", "instance", instance_id);
  for (const auto& [name, stamp] : placed) out += fmt::format("{}\t{}\t{}\n", name, stamp.bytes, stamp.modified);
  return out;
}

// Leftover copies in progress of this world, from a run that ended before
// its rename; the pack they were for may have left the instance since.
void sweep_partials(const fs::path& target_dir) {
  for (const std::string& name : list_names(target_dir).value_or(std::vector<std::string>{})) {
    if (!name.starts_with(kPartialPrefix)) continue;
    if (auto removed = remove_path(target_dir / name); !removed)
      core::log::debug(kLogTarget, "leftover copy not removed: {}", removed.error().to_string());
  }
}

core::Status copy_pack(const fs::path& source, const fs::path& target_dir, const std::string& name) {
  std::error_code ec;
  fs::create_directories(target_dir, ec);
  if (ec) return core::fail(core::CoreError::io(target_dir, ec));
  const fs::path partial = target_dir / fmt::format("{}{}", kPartialPrefix, name);
  const fs::path target = target_dir / name;
  // The copy makes its files exclusively, so a leftover under the partial name would make it fail.
  VARU_TRY_VOID(remove_path(partial));
  core::Status done = copy_recursive(source, partial);
  // The old pack goes only once the new copy is complete. It has to go first because a rename
  // can't replace a folder that has contents.
  if (done) done = remove_path(target);
  if (done && ::rename(partial.c_str(), target.c_str()) != 0)
    done = core::fail(core::CoreError::io_errno(target, errno));
  if (!done) core::ignore(remove_path(partial), "the copy's own failure is the answer");
  return done;
}

struct WorldCounts {
  std::uint64_t placed = 0;
  std::uint64_t removed = 0;
};

core::Status place_in_world(const fs::path& source, const fs::path& world, std::string_view instance_id,
                            const Stamps& packs, WorldCounts& counts) {
  const fs::path target_dir = world / "datapacks";
  const fs::path marker_path = target_dir / kPlacedMarker;
  Marker marker = read_marker(marker_path);
  // Records under another instance's id are ignored, so packs that one placed are neither removed
  // nor updated here.
  const Stamps recorded = marker.owner == instance_id ? std::move(marker.records) : Stamps{};
  Stamps placed = recorded;
  sweep_partials(target_dir);

  // A lambda, so that a failing step returns only from here and the marker below still records
  // what was done before it.
  const auto work = [&]() -> core::Status {
    for (const auto& [name, stamp] : recorded) {
      if (packs.contains(name)) continue;
      // The loop runs over the old records while the erasing happens in their copy, so the
      // iteration stays valid.
      VARU_TRY_VOID(remove_path(target_dir / name));
      placed.erase(name);
      ++counts.removed;
    }
    for (const auto& [name, stamp] : packs) {
      struct stat st;
      const bool there = ::stat((target_dir / name).c_str(), &st) == 0;
      const auto known = placed.find(name);
      // An unrecorded pack is copied only if nothing has its name, which leaves a player's own
      // pack alone. A recorded one is copied again when it is gone or its stamp differs: (120,
      // 1000) recorded against (130, 1000) now means a new copy.
      const bool copy = known == placed.end() ? !there : known->second != stamp || !there;
      if (!copy) continue;
      VARU_TRY_VOID(copy_pack(source / name, target_dir, name));
      // Recorded only after the copy succeeded, so a failed pack keeps its old record and is tried
      // again next time.
      placed.insert_or_assign(name, stamp);
      ++counts.placed;
    }
    return {};
  };
  core::Status outcome = work();
  // Unchanged records leave the marker untouched. If writing fails, that error is returned in
  // place of the one from the work.
  if (placed != recorded) {
    if (auto written = core::write_atomic(marker_path, marker_text(instance_id, placed)); !written) return written;
  }
  return outcome;
}

}  // namespace

bool is_plain_name(std::string_view name) {
  if (name.empty() || name.starts_with('.')) return false;
  // The length is given because the set ends in a NUL, at which a view made from the plain literal
  // would stop. The dot test above also rules out "." and "..".
  return name.find_first_of(std::string_view("/\\:\t\n\0", 6)) == std::string_view::npos;
}

namespace {

PackStamp tree_stamp(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  PackStamp stamp{.bytes = 0, .modified = whole_seconds(st)};
  if (!S_ISDIR(st.st_mode)) {
    stamp.bytes = static_cast<std::uint64_t>(st.st_size);
    return stamp;
  }
  const auto names = list_names(path);
  if (!names) return stamp;
  for (const std::string& name : *names) {
    const PackStamp inner = tree_stamp(path / name);
    // A folder adds no bytes of its own but its time counts: files of 100 bytes at time 50 and 20
    // at time 70, in a folder changed at 60, give (120, 70).
    stamp.bytes += inner.bytes;
    stamp.modified = std::max(stamp.modified, inner.modified);
  }
  return stamp;
}

core::Status copy_recursive(const fs::path& source, const fs::path& destination) {
  // Follows a link only for the path first handed in; entries deeper down are filtered by lstat
  // before they get here.
  if (core::is_regular_file_followed(source)) {
    if (const int err = copy_into_new_file(source, destination); err != 0)
      return core::fail(core::CoreError::io_errno(destination, err));
    return {};
  }
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return core::fail(core::CoreError::io(destination, ec));
  const auto names = list_names(source);
  if (!names) return core::fail(core::CoreError::io_errno(source, errno));
  for (const std::string& name : *names) {
    const fs::path entry = source / name;
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0) return core::fail(core::CoreError::io_errno(entry, errno));
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
      VARU_TRY_VOID(copy_recursive(entry, destination / name));
    } else if (S_ISLNK(st.st_mode)) {
      core::log::debug(kLogTarget, "data pack link not copied: {}", entry.string());
    }
  }
  return {};
}

}  // namespace

core::Result<std::pair<std::uint64_t, std::uint64_t>> place_datapacks(const fs::path& game_dir,
                                                                      std::string_view instance_id) {
  const fs::path source = game_dir / "datapacks";
  const Stamps packs = instance_packs(source);
  const fs::path saves = game_dir / "saves";
  const auto worlds = list_names(saves);
  if (!worlds) return std::pair<std::uint64_t, std::uint64_t>{0, 0};
  WorldCounts counts;
  std::optional<core::CoreError> first_error;
  for (const std::string& name : *worlds) {
    const fs::path world = saves / name;
    // A folder in "saves" counts as a world only if it has a level.dat; others are left alone.
    if (!core::is_regular_file_followed(world / "level.dat")) continue;
    // One failing world doesn't keep the rest from being served. Only the first error is kept, and
    // it is then returned in place of the counts.
    if (auto done = place_in_world(source, world, instance_id, packs, counts); !done && !first_error)
      first_error = std::move(done.error());
  }
  if (first_error) return core::fail(std::move(*first_error));
  return std::pair{counts.placed, counts.removed};
}

}  // namespace varu::content
