/*
 * Reads a Minecraft launcher folder into one import source. Each profiles file found is parsed,
 * and each profile in it becomes a record whose game version and loader come from following its
 * version documents below versions/. A file that can't be read or parsed becomes an unreadable
 * record beside the others. Records are then grouped by game folder, merged where profiles share
 * one, and sorted. A folder without a profiles file is tried as a plain game folder instead.
 */
#include "content/import/official.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "content/import/file_text.h"
#include "content/import/game_folder.h"
#include "content/import/profile_merge.h"
#include "content/import/reader_rules.h"
#include "core/util/blank.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

using internal::is_dir;
using internal::is_file;

// Both files are read when both exist; neither replaces the other.
constexpr std::array<std::string_view, 2> kProfilesFiles = {"launcher_profiles.json",
                                                            "launcher_profiles_microsoft_store.json"};
// The limit also ends a chain whose documents inherit from each other in a circle.
constexpr std::size_t kMaxVersionDocuments = 8;
constexpr std::size_t kMaxIconBytes = 1'048'576;
constexpr std::string_view kDataImage = "data:image/";
constexpr std::string_view kBase64Marker = ";base64,";

// An id names one folder below versions/: nothing that climbs or nests.
bool usable_segment(std::string_view id) {
  // The length 3 is given explicitly so that the NUL belongs to the searched set; without it the
  // literal would end before that character.
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// An unusable id, an unreadable file and a malformed document all give nothing, which simply ends
// the chain. The id is checked before it enters a path, as it may come from another document's
// inheritsFrom.
std::optional<OfficialVersionJson> read_version_document(const fs::path& root, std::string_view id) {
  if (!usable_segment(id)) return std::nullopt;
  const fs::path file = root / "versions" / fs::path(std::string(id)) / fs::path(std::string(id) + ".json");
  auto text = internal::read_utf8_file(file);
  if (!text) return std::nullopt;
  auto doc = read_version_json(*text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// The Forge release inside a version such as 1.20.1-47.2.0: the text
// between the first "-" and the next one (or the end).
std::string_view forge_part(std::string_view version) {
  // For example, "1.7.10-10.13.4.1614-1.7.10" gives "10.13.4.1614", and a version without a dash
  // is returned whole.
  const std::size_t dash = version.find('-');
  if (dash == std::string_view::npos) return version;
  const std::string_view rest = version.substr(dash + 1);
  return rest.substr(0, rest.find('-'));
}

struct ChainReading {
  std::string game_version;
  std::optional<ImportedLoader> loader;
  std::vector<std::string> notices;
};

// Follows inheritsFrom from `start` through at most 8 documents and looks
// for the mod loader the chain adds.
ChainReading read_chain(const fs::path& root, const std::string& start) {
  ChainReading out;
  std::string current = start;
  std::vector<OfficialVersionJson> docs;
  while (docs.size() < kMaxVersionDocuments) {
    auto doc = read_version_document(root, current);
    if (!doc) break;
    // Copied out first, because the document is moved into the list on the next line.
    std::optional<std::string> next = doc->inherits_from;
    docs.push_back(std::move(*doc));
    if (!next || next->empty()) break;
    current = std::move(*next);
  }
  // This is the last id reached, whether or not its document could be read. If a modded version
  // inherits from "1.20.1" and that folder is missing, the loop stops with "1.20.1" as the game
  // version and one document in the list.
  out.game_version = current;

  bool optifine = false;
  std::optional<ImportedLoader> loader;
  // The documents run from the starting version down to its base, so "already found" below means
  // found nearer the start, or earlier in the same document.
  for (const OfficialVersionJson& doc : docs) {
    for (const std::string& name : doc.library_names) {
      // Library names are Maven coordinates, group:artifact:version with an optional classifier.
      // Names with fewer than two colons are skipped, and a classifier after the version is cut
      // off.
      const std::size_t a = name.find(':');
      if (a == std::string::npos) continue;
      const std::size_t b = name.find(':', a + 1);
      if (b == std::string::npos) continue;
      const std::string_view whole(name);
      const std::string_view group = whole.substr(0, a);
      const std::string_view artifact = whole.substr(a + 1, b - a - 1);
      std::string_view version = whole.substr(b + 1);
      version = version.substr(0, version.find(':'));
      if (group.starts_with("optifine")) optifine = true;
      // Quilt and Fabric replace whatever was found before, while NeoForge and Forge only fill a
      // gap. The order of the branches and their conditions decides the result when a chain names
      // several loaders.
      if (group == "org.quiltmc" && artifact == "quilt-loader") {
        loader = loader_spec("quilt", version);
      } else if (group == "net.fabricmc" && artifact == "fabric-loader") {
        loader = loader_spec("fabric", version);
      } else if (!loader && group == "net.neoforged" && artifact == "neoforge") {
        loader = loader_spec("neoforge", version);
      } else if (!loader && group == "net.minecraftforge" && artifact == "forge") {
        loader = loader_spec("forge", forge_part(version));
      }
    }
    // Looks at each argument with the one after it. Writing the bound as i + 1 < size keeps an
    // empty list from wrapping around, as size() - 1 would.
    for (std::size_t i = 0; i + 1 < doc.game_arguments.size(); ++i) {
      const std::string& arg = doc.game_arguments[i];
      const std::string& value = doc.game_arguments[i + 1];
      // The Forge argument counts only when no loader is known, but the NeoForge one overrides an
      // earlier finding. The value is used as it stands, without the cutting done for Forge
      // library versions.
      if (arg == "--fml.forgeVersion" && !loader) {
        loader = loader_spec("forge", value);
      } else if (arg == "--fml.neoForgeVersion") {
        loader = loader_spec("neoforge", value);
      }
    }
    // The last resort is the single argument string, which shows that Forge is present but not
    // which release.
    if (!loader && doc.minecraft_arguments && doc.minecraft_arguments->find("FMLTweaker") != std::string::npos)
      loader = loader_spec("forge", std::nullopt);
  }

  if (optifine) out.notices.emplace_back(kNoticeUnsupportedOptifine);
  // When not even the first document could be read, no notice is given and the starting id stands
  // as the game version.
  if (!docs.empty()) {
    // A modified version is fine only when it adds a loader we know; a lone
    // vanilla document is recognised by its downloads.
    const bool fine = loader.has_value() || (docs.size() == 1 && docs.front().has_downloads);
    if (!fine && !optifine) out.notices.emplace_back(kNoticeUnsupportedCustomVersion);
  }
  out.loader = std::move(loader);
  return out;
}

// The Java of a javaDir: the executable below a folder, or the file named.
std::optional<fs::path> java_candidate(const fs::path& java_dir) {
  // A path that isn't a folder is returned unchecked, and a folder without any of these
  // executables is returned itself. The caller's is_file test turns both misses into the
  // dropped-path notice.
  if (!is_dir(java_dir)) return java_dir;
  for (const char* exe : {"bin/javaw.exe", "bin/java.exe", "bin/java"}) {
    const fs::path p = java_dir / exe;
    if (is_file(p)) return p;
  }
  return java_dir;
}

// The image of a "data:image/...;base64,..." icon, when it is a PNG, JPEG
// or WebP of at most 1 MiB.
std::optional<std::string> icon_bytes(std::string_view icon) {
  if (icon.size() < kDataImage.size() || !icon.starts_with(kDataImage)) return std::nullopt;
  const std::string_view rest = icon.substr(kDataImage.size());
  const std::size_t marker = rest.find(kBase64Marker);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string_view payload = core::trim_unicode(rest.substr(marker + kBase64Marker.size()));
  // Padded base64 gives at most 3 bytes per 4 characters: a payload that
  // can't fit the limit isn't decoded at all.
  if (payload.size() / 4 * 3 > kMaxIconBytes + 2) return std::nullopt;
  // The estimate above counts padding as data. An image of exactly 1,048,576 bytes takes 1,398,104
  // characters, and 1,398,104 / 4 * 3 is 1,048,578, which the + 2 lets through. The true size is
  // therefore checked again once decoded.
  const auto bytes = base::base64_decode_strict(payload);
  if (!bytes || bytes->size() > kMaxIconBytes) return std::nullopt;
  // The length comes first so that a short image is never compared past its end.
  const auto starts = [&](std::initializer_list<std::uint8_t> head, std::size_t at) {
    if (bytes->size() < at + head.size()) return false;
    return std::equal(head.begin(), head.end(), bytes->begin() + static_cast<std::ptrdiff_t>(at));
  };
  const bool image =
      starts({0x89, 0x50, 0x4E, 0x47}, 0) || starts({0xFF, 0xD8, 0xFF}, 0) || starts({'W', 'E', 'B', 'P'}, 8);
  if (!image) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// A missing or malformed time, and one at or before 1970-01-01T00:00:00Z, all count as no time.
std::optional<std::int64_t> time_after_epoch(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto secs = internal::rfc3339_unix_seconds(*text);
  if (!secs || *secs <= 0) return std::nullopt;
  return secs;
}

// The folder key is the path of the file itself, not the launcher folder, so this record gets a
// group of its own instead of joining the profiles that play in the launcher folder.
ImportedInstance unreadable_file_record(const fs::path& folder, std::string_view file_name, std::string reason) {
  const std::string name(file_name);
  ImportedInstance r = new_imported_instance(ImportKind::Official, folder, name, folder, name);
  r.folder_key = resolve_existing_path(folder / name).string();
  r.status = ImportStatus::Unreadable;
  r.error = std::move(reason);
  return r;
}

// One launcher profile as a record of kind `official`; `root` is the
// launcher folder, whose versions/ and runtime/ folders serve every profile.
// The game version and loader come from the profile's chain of version
// documents (at most 8 read), starting from `latest` for a profile that
// follows the newest release or snapshot.
ImportedInstance official_profile_candidate(const fs::path& root, std::string_view file_name,
                                            std::string_view profile_id, const OfficialProfile& p,
                                            const std::optional<game::Latest>& latest) {
  // An absolute game folder replaces `root` in the join, a relative one lands below it, and a
  // blank one means the launcher folder.
  const fs::path game_dir = p.game_dir && !core::is_unicode_blank(*p.game_dir) ? root / fs::path(*p.game_dir) : root;

  // The order of the tests matters. A type of "latest-snapshot" wins over an empty version id, but
  // a version id of "latest-release" wins over that type; an empty id with any other type follows
  // releases.
  std::optional<FollowsLatest> follows;
  if (p.type == "latest-release" || p.last_version_id == "latest-release") {
    follows = FollowsLatest::Release;
  } else if (p.type == "latest-snapshot") {
    follows = FollowsLatest::Snapshot;
  } else if (p.last_version_id.empty()) {
    follows = FollowsLatest::Release;
  } else if (p.last_version_id == "latest-snapshot") {
    follows = FollowsLatest::Snapshot;
  }

  std::string name = p.name;
  if (core::is_unicode_blank(name)) {
    if (follows == FollowsLatest::Release) {
      name = "Latest release";
    } else if (follows == FollowsLatest::Snapshot) {
      name = "Latest snapshot";
    } else {
      name = p.last_version_id;
    }
  }

  // The file name is part of the id, so the same profile id in both files stays two records.
  std::string source_id = std::string(file_name) + "#" + std::string(profile_id);
  ImportedInstance r = new_imported_instance(ImportKind::Official, root, std::move(source_id), game_dir, name);
  r.follows_latest = follows;

  std::optional<std::string> start;
  // A profile that follows the newest version while `latest` is unknown has no starting point: no
  // chain is read, and version and loader aren't set here.
  if (!follows) {
    start = p.last_version_id;
  } else if (latest) {
    start = follows == FollowsLatest::Release ? latest->release : latest->snapshot;
  }
  if (start) {
    ChainReading chain = read_chain(root, *start);
    r.game_version = std::move(chain.game_version);
    r.loader = std::move(chain.loader);
    // This assignment replaces the whole list, so it has to come before the steps below that
    // append notices of their own.
    r.notices = std::move(chain.notices);
  }

  if (p.java_args) r.jvm_args = split_jvm_args(*p.java_args, r.memory_min_mb, r.memory_max_mb, r.notices);

  if (p.java_dir && !core::is_unicode_blank(*p.java_dir)) {
    const std::optional<fs::path> java = java_candidate(fs::path(*p.java_dir));
    // The launcher's own runtimes stay with it, also when reached through a link.
    if (java && is_file(*java) &&
        !internal::lies_inside(resolve_existing_path(*java), resolve_existing_path(root / "runtime"))) {
      r.java_path = java->string();
    } else {
      r.notices.emplace_back(kNoticeJavaPathDropped);
    }
  }

  // A zero in either dimension discards both.
  if (p.resolution && p.resolution->width != 0 && p.resolution->height != 0)
    r.window = ImportedWindow{.width = p.resolution->width, .height = p.resolution->height};

  if (p.icon)
    if (auto bytes = icon_bytes(*p.icon)) r.icon = import_icon::Image{std::move(*bytes)};

  r.created = time_after_epoch(p.created);
  r.last_played = time_after_epoch(p.last_used);
  if (p.log_config) r.notices.emplace_back(kNoticeCustomLogConfig);
  r.mods_count = count_mod_files(game_dir);
  return r;
}

}  // namespace

std::optional<ImportSource> read_official_launcher(const fs::path& folder, std::string_view label,
                                                   const ImportContext& context) {
  if (!is_dir(folder)) return std::nullopt;
  std::vector<std::string_view> files;
  for (const std::string_view f : kProfilesFiles)
    if (is_file(folder / f)) files.push_back(f);

  if (files.empty()) {
    auto record = read_game_folder_record(folder);
    if (!record) return std::nullopt;
    ImportSource source{.name = "Minecraft folder", .path = folder, .instances = {}, .kind = ImportKind::Folder};
    source.instances.push_back(std::move(*record));
    return source;
  }

  // Records grouped by game folder; paths compare component by component.
  std::map<fs::path, std::vector<ImportedInstance>> groups;
  // Needs the record's folder key to be set already. The key is copied into a path before the
  // record is moved into its group.
  const auto add = [&groups](ImportedInstance&& r) { groups[fs::path(r.folder_key)].push_back(std::move(r)); };
  for (const std::string_view file : files) {
    auto text = internal::read_utf8_file(folder / file);
    // A failing file adds its record and the loop goes on, so the other file's profiles still
    // appear.
    if (!text) {
      add(unreadable_file_record(folder, file, std::move(text).error()));
      continue;
    }
    auto profiles = read_profiles_file(*text);
    if (!profiles) {
      add(unreadable_file_record(folder, file, profiles.error().text()));
      continue;
    }
    for (const auto& [id, profile] : *profiles)
      add(official_profile_candidate(folder, file, id, profile, context.latest));
  }

  std::vector<std::vector<ImportedInstance>> ordered;
  ordered.reserve(groups.size());
  // The map is walked in path order, so the merge gets its groups in an order that doesn't depend
  // on which file came first.
  for (auto& [path, group] : groups) ordered.push_back(std::move(group));
  ImportSource source{.name = label.empty() ? "Minecraft Launcher" : std::string(label),
                      .path = folder,
                      .instances = {},
                      .kind = ImportKind::Official};
  SharedProfileMerge merge = merge_shared_profiles(std::move(ordered));
  while (auto r = merge.next()) source.instances.push_back(std::move(*r));
  // Sorting comes last, since the merge hands out its records one by one and the order is settled
  // only once all have been collected.
  internal::sort_played_first(source.instances);
  return source;
}

}  // namespace varu::content
