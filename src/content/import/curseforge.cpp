/*
 * Turns minecraftinstance.json files into import records. read_curseforge_root lists `Instances`
 * and passes each folder that holds the file to read_curseforge_instance, which parses it and
 * fills one record; read_curseforge_instance_folder takes the same path for a single picked
 * folder. The game version is settled before the loader, since loader texts may carry it as a
 * prefix. A file that can't be read or parsed still yields a record, marked Unreadable.
 */
#include "content/import/curseforge.h"

#include <system_error>
#include <utility>

#include "content/import/file_text.h"
#include "content/import/launcher_records.h"
#include "content/import/reader_rules.h"
#include "core/util/blank.h"
#include "core/util/fs.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFile = "minecraftinstance.json";

bool has_text(const std::optional<std::string>& s) { return s && !s->empty(); }

// "group:name-suffix:version[:...]" as Maven names a loader artifact.
std::optional<ImportedLoader> loader_from_maven(std::string_view text, std::string_view game_version) {
  // With game version 1.20.1, "net.minecraftforge:forge:1.20.1-47.2.0" gives the name "forge" and
  // the version "47.2.0". Fewer than two colons give none.
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view name = text.substr(first + 1, second - first - 1);
  // "fabric-loader" becomes "fabric"; without a dash, find returns npos and substr keeps the whole
  // name.
  name = name.substr(0, name.find('-'));
  std::string_view version = text.substr(second + 1);
  version = version.substr(0, version.find(':'));
  // The dash belongs to the prefix so that game version 1.20 doesn't cut into "1.20.1-47.2.0".
  const std::string prefix = std::string(game_version) + "-";
  if (version.starts_with(prefix)) version.remove_prefix(prefix.size());
  return loader_spec(name, version);
}

// Tries the base loader's name, then its Maven text, then the manifest; a base loader text that
// gives no loader falls through to the next source.
std::optional<ImportedLoader> find_loader(const CurseForgeInstance& file, std::string_view game_version) {
  if (file.base_mod_loader) {
    if (file.base_mod_loader->name)
      if (auto l = loader_from_dashed_text(*file.base_mod_loader->name, game_version)) return l;
    if (file.base_mod_loader->maven_version_string)
      if (auto l = loader_from_maven(*file.base_mod_loader->maven_version_string, game_version)) return l;
  }
  if (file.manifest) {
    // The first primary entry decides, even when its id gives no loader; later primaries aren't
    // tried.
    for (const CurseForgeLoader& l : file.manifest->mod_loaders)
      if (l.primary) return loader_from_dashed_text(l.id, game_version);
  }
  return std::nullopt;
}

}  // namespace

ImportedInstance read_curseforge_instance(const fs::path& source_root, const fs::path& instance_dir,
                                          const fs::path& file) {
  const std::string folder_name = internal::folder_name_of(instance_dir);
  auto text = internal::read_file_text(file);
  // Read and parse failures both end as plain text here, so one branch below handles them.
  core::TextResult<CurseForgeInstance> parsed =
      text ? [&]() -> core::TextResult<CurseForgeInstance> {
    auto read = read_curseforge_instance_file(*text);
    if (!read) return std::unexpected(read.error().text());
    return std::move(*read);
  }()
      : std::unexpected(std::move(text).error());
  if (!parsed) {
    ImportedInstance r =
        new_imported_instance(ImportKind::CurseForge, source_root, folder_name, instance_dir, folder_name);
    r.status = ImportStatus::Unreadable;
    r.error = std::string(kFile) + ": " + parsed.error();
    return r;
  }
  const CurseForgeInstance& f = *parsed;
  const bool named = f.name && !core::is_unicode_blank(*f.name);
  ImportedInstance r = new_imported_instance(ImportKind::CurseForge, source_root, folder_name, instance_dir,
                                             named ? *f.name : folder_name);

  // A version that is present but empty still blocks the manifest's version, and without a version
  // no loader is looked up.
  if (f.game_version) {
    if (!f.game_version->empty()) r.game_version = *f.game_version;
  } else if (f.manifest && has_text(f.manifest->version)) {
    r.game_version = *f.manifest->version;
  }
  if (r.game_version) r.loader = find_loader(f, *r.game_version);
  if (f.project_id)
    r.managed_pack = ManagedPack{.pack_type = "curseforge", .pack_id = *f.project_id, .pack_version_id = f.file_id};
  // Unparsable times and those at or before the Unix epoch count as never played.
  if (f.last_played) {
    const auto secs = internal::rfc3339_unix_seconds(*f.last_played);
    if (secs && *secs > 0) r.last_played = secs;
  }
  if (f.is_memory_override == true) {
    r.memory_min_mb.reset();
    r.memory_max_mb = f.allocated_memory;
  }
  // Must follow the memory override: an -Xmx4G in the arguments replaces an allocated 8192 with
  // 4096.
  if (f.java_args_override && !core::is_unicode_blank(*f.java_args_override))
    r.jvm_args = split_jvm_args(*f.java_args_override, r.memory_min_mb, r.memory_max_mb, r.notices);
  r.mods_count = count_mod_files(instance_dir);
  return r;
}

std::optional<ImportSource> read_curseforge_root(const fs::path& folder, std::string_view name) {
  const core::FolderListing instances = core::list_folder(folder / "Instances");
  // A listing that failed partway keeps the entries it got; an empty but readable folder gives a
  // source without instances.
  if (instances.entries.empty() && instances.error) return std::nullopt;
  ImportSource source{.name = name.empty() ? "CurseForge" : std::string(name),
                      .path = folder,
                      .instances = {},
                      .kind = ImportKind::CurseForge};
  for (const fs::directory_entry& instance : instances.entries) {
    const fs::path file = instance.path() / kFile;
    std::error_code exists_ec;
    if (!fs::exists(file, exists_ec)) continue;
    source.instances.push_back(read_curseforge_instance(folder, instance.path(), file));
  }
  internal::sort_played_then_by_name(source.instances);
  return source;
}

ImportSource read_curseforge_instance_folder(const fs::path& picked) {
  const fs::path dir = internal::without_trailing_separator(picked);
  // The path "/a/Pack/" has an empty filename and "/a/Pack" as its parent, so the separator goes
  // before the root and the name are derived.
  const fs::path root = internal::root_above_instance(dir);
  ImportedInstance r = read_curseforge_instance(root, dir, dir / kFile);
  // Runs last because it works on the arguments already read into the record.
  strip_commands(r);
  ImportSource source{.name = "CurseForge", .path = root, .instances = {}, .kind = ImportKind::CurseForge};
  source.instances.push_back(std::move(r));
  return source;
}

}  // namespace varu::content
