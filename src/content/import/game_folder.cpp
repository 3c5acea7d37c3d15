/*
 * Builds an import record from nothing but the game's own files. A folder has to hold one of four
 * marker entries before anything else is looked at; then the newest world, the versions folder,
 * options.txt and the jars in mods each supply a part. The sources are tried in a fixed order, and
 * one that can't be read leaves its field to the next or empty, so a damaged file costs a detail
 * and not the whole record.
 */
#include "content/import/game_folder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <system_error>

#include "content/import/reader_rules.h"
#include "content/util/zip_archive.h"
#include "core/util/fs.h"
#include "core/util/nbt.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

// A modification time in whole seconds since 1970; none when the metadata
// can't be read or the time lies before 1970.
std::optional<std::int64_t> file_mtime_secs(const std::filesystem::path& path);

}  // namespace

namespace fs = std::filesystem;

namespace {

struct Marker {
  std::string_view entry;
  std::size_t loader;  // index into the counts
};
// These index the four counts in guess_loader, so a further loader needs a larger array there.
enum : std::size_t { kQuilt, kFabric, kNeoForge, kForge };
// The order matters within one jar, as the first entry found decides. A jar with both
// neoforge.mods.toml and mods.toml counts as NeoForge, one for both Quilt and Fabric as Quilt.
constexpr std::array<Marker, 5> kMarkers = {{
    {"quilt.mod.json", kQuilt},
    {"fabric.mod.json", kFabric},
    {"META-INF/neoforge.mods.toml", kNeoForge},
    {"META-INF/mods.toml", kForge},
    {"mcmod.info", kForge},
}};

bool exists_any(const fs::path& p) {
  std::error_code ec;
  // Looks at the entry itself without following it, so a link whose target is gone still marks a
  // game folder.
  return fs::exists(fs::symlink_status(p, ec));
}

std::string folder_display_name(const fs::path& folder) {
  // A path with a trailing separator has an empty file name; the name then comes from the parent
  // path.
  const fs::path last = folder.has_filename() ? folder.filename() : folder.parent_path().filename();
  if (last.empty() || last == "." || last == "..") return "Minecraft";
  const std::string name = core::utf8_lossy(last.string());
  if (name == ".minecraft" || name == "minecraft") return "Minecraft folder";
  return name;
}

// What one level.dat tells. The version may be absent, while the time has at least the file's own
// to fall back on.
struct World {
  std::optional<std::string> version;
  std::int64_t last_played = 0;
};

// The world whose level.dat changed last (a later one wins a tie), read.
std::optional<World> newest_world(const fs::path& folder) {
  std::optional<std::pair<std::int64_t, fs::path>> newest;
  for (const fs::path& world : core::folder_paths(folder / "saves")) {
    const fs::path level = world / "level.dat";
    // A world folder without a readable level.dat has no time and is passed over.
    if (const auto t = file_mtime_secs(level); t && (!newest || *t >= newest->first)) newest.emplace(*t, level);
  }
  if (!newest) return std::nullopt;
  // Just the newest world is opened. If it can't be read or parsed, no older world takes its
  // place, and the caller turns to options.txt and the versions folder.
  auto bytes = core::read_whole_file(newest->second);
  if (!bytes) return std::nullopt;
  auto root = core::nbt_read_file_bytes(*bytes);
  if (!root) return std::nullopt;
  World out{.version = std::nullopt, .last_played = newest->first};
  const core::NbtCompound* data = nullptr;
  for (const core::NbtEntry& e : root->entries) {
    if (e.name == "Data") {
      data = e.tag.get<core::NbtCompound>();
      break;
    }
  }
  // Without a Data compound the world still counts, with its file time and no version.
  if (data == nullptr) return out;
  for (const core::NbtEntry& e : data->entries) {
    if (e.name == "Version") {
      if (const auto* version = e.tag.get<core::NbtCompound>())
        out.version = core::nbt_compound_get_str(*version, "Name");
      break;
    }
  }
  // LastPlayed is in milliseconds: 1700000000999 becomes 1700000000. Anything below 1000 would
  // give zero or less, so the file time stays.
  if (const auto ms = core::nbt_compound_get_int(*data, "LastPlayed"); ms && *ms >= 1000) out.last_played = *ms / 1000;
  return out;
}

std::optional<std::string> newest_vanilla_version(const fs::path& folder) {
  std::optional<std::pair<std::int64_t, std::string>> best;
  for (const fs::path& entry : core::folder_paths(folder / "versions")) {
    auto candidate = vanilla_version_entry(entry);
    // Pairs compare by time first, then by id as text. With equal times 1.20.1 beats 1.19, but 1.9
    // would beat 1.20.
    if (candidate && (!best || *candidate >= *best)) best = std::move(candidate);
  }
  if (!best) return std::nullopt;
  return std::move(best->second);
}

std::optional<ImportedLoader> guess_loader(const fs::path& folder) {
  std::array<std::size_t, 4> counts{};
  for (const fs::path& jar : core::folder_paths(folder / "mods")) {
    // The ending is matched by case, so Sodium.JAR and iris.jar.disabled are not opened, though
    // count_mod_files does count them.
    if (!jar.filename().string().ends_with(".jar")) continue;
    auto archive = open_archive(jar);
    if (!archive) continue;
    for (const Marker& m : kMarkers) {
      // The string copy supplies the terminating zero that libzip needs and a string_view doesn't
      // promise. A negative result means there is no such entry.
      if (zip_name_locate(archive->zip(), std::string(m.entry).c_str(), 0) >= 0) {
        ++counts[m.loader];
        // Stops at the first marker, so a jar adds to one count at most.
        break;
      }
    }
  }
  const std::size_t q = counts[kQuilt], f = counts[kFabric], n = counts[kNeoForge], g = counts[kForge];
  if (q + f + n + g == 0) return std::nullopt;
  // Ties go to Forge, then NeoForge, Quilt and Fabric: three Fabric jars against three Forge jars
  // give forge.
  const std::string_view name = g >= std::max({q, f, n}) ? "forge"
                                : n >= std::max(q, f)    ? "neoforge"
                                : q >= f                 ? "quilt"
                                                         : "fabric";
  return loader_spec(name, std::nullopt);
}

std::optional<std::int64_t> file_mtime_secs(const fs::path& path) {
  std::error_code ec;
  const fs::file_time_type t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // The file clock may have another epoch than 1970, so the time is converted before it is counted
  // in seconds.
  const auto since_epoch = std::chrono::file_clock::to_sys(t).time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  if (secs < 0) return std::nullopt;
  return secs;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::string>> vanilla_version_entry(const fs::path& entry) {
  std::string id = core::utf8_lossy(entry.filename().string());
  // The id has ill-formed UTF-8 replaced, so for such a folder name this path leads nowhere and
  // the entry is dropped.
  const fs::path file = entry / (id + ".json");
  auto text = core::read_whole_file(file);
  // A plain text search, not a JSON parse: the quoted word anywhere in the file rules the version
  // out.
  if (!text || text->find("\"inheritsFrom\"") != std::string::npos) return std::nullopt;
  const auto t = file_mtime_secs(file);
  if (!t) return std::nullopt;
  return std::pair{*t, std::move(id)};
}

std::optional<ImportedInstance> read_game_folder_record(const fs::path& folder) {
  bool recognised = false;
  for (const char* marker : {"saves", "mods", "resourcepacks", "options.txt"}) {
    if (exists_any(folder / marker)) {
      recognised = true;
      break;
    }
  }
  if (!recognised) return std::nullopt;
  ImportedInstance r =
      new_imported_instance(ImportKind::Folder, folder, std::string("folder"), folder, folder_display_name(folder));
  const std::optional<World> world = newest_world(folder);
  // The versions folder is asked both when there is no world and when the world names no version.
  // The time of options.txt below is used just when there is no world.
  r.game_version = world && world->version ? world->version : newest_vanilla_version(folder);
  r.last_played = world ? std::optional(world->last_played) : file_mtime_secs(folder / "options.txt");
  r.loader = guess_loader(folder);
  r.mods_count = count_mod_files(folder);
  return r;
}

std::optional<ImportSource> read_game_folder(const fs::path& folder) {
  auto record = read_game_folder_record(folder);
  if (!record) return std::nullopt;
  // Copies the name before the record is moved into the list below.
  ImportSource source{.name = record->name, .path = folder, .instances = {}, .kind = ImportKind::Folder};
  source.instances.push_back(std::move(*record));
  return source;
}

}  // namespace varu::content
