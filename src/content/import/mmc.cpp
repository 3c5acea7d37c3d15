/*
 * Turns the folders of MultiMC-family launchers into import records. `read_mmc_root` takes the
 * kind and the folder settings from the launcher's settings file, builds the folder-to-group map
 * and reads the instance folders in turn; `read_mmc_instance_folder` does the same for one picked
 * folder, without groups and untrusted. Both end in `read_mmc_instance`, which reads instance.cfg,
 * then mmc-pack.json, then applies the settings. A failure in either file ends that record early
 * as Unreadable and leaves the other instances alone.
 */
#include "content/import/mmc.h"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "content/import/file_text.h"
#include "content/import/launcher_records.h"
#include "content/import/reader_rules.h"
#include "core/json/document.h"
#include "core/util/fs.h"

namespace varu::content {

namespace fs = std::filesystem;
namespace json = core::json;

using internal::folder_name_of;

namespace {

struct SettingsFile {
  std::string_view name;
  std::optional<ImportKind> kind;  // none: the caller's
};
// The order matters: the first file present decides. A root with polymc.cfg and multimc.cfg is
// PolyMc, and one with prismlauncher.cfg keeps the caller's kind whatever else lies beside it.
constexpr std::array<SettingsFile, 3> kSettingsFiles = {{
    {"prismlauncher.cfg", std::nullopt},
    {"polymc.cfg", ImportKind::PolyMc},
    {"multimc.cfg", ImportKind::MultiMc},
}};

// In order of preference: with pack.jpeg and pack.ico both present, `find_icon` returns pack.jpeg.
constexpr std::array<std::string_view, 7> kIconExtensions = {"png", "webp", "jpg", "jpeg", "gif", "svg", "ico"};

// The error_code overload makes a missing or unreachable path plain false instead of an exception.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A number too large for 32 bits counts as not given. Without the check the cast would wrap it:
// 4294967297 would become 1.
std::optional<std::uint32_t> u32_setting(const qt_ini::Settings& s, std::string_view key) {
  const auto n = qt_ini::ini_u64(s, key);
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

struct PackReading {
  std::string game_version;
  std::optional<ImportedLoader> loader;
  std::vector<std::string> notices;
};

// Checks the whole file before it looks at single components, and stops at the first problem. The
// error text does not name the file; the caller puts "mmc-pack.json: " in front. Notices collected
// before a failure are lost with the reading.
core::TextResult<PackReading> read_components(const fs::path& file) {
  auto bytes = internal::read_file_text(file);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  auto pack = read_mmc_pack(*bytes);
  if (!pack) return std::unexpected(pack.error().text());
  if (pack->format_version != 1) return std::unexpected("formatVersion " + std::to_string(pack->format_version));
  // Covers disabled components too, so `{"disabled": true}` alone fails the pack. The loop below
  // relies on it when it dereferences `c.uid`.
  if (std::ranges::any_of(pack->components, [](const MmcComponent& c) { return !c.uid; }))
    return std::unexpected("a component has no uid");
  PackReading out;
  std::optional<std::string> game_version, lwjgl_expected, lwjgl_used;
  for (const MmcComponent& c : pack->components) {
    if (c.disabled) continue;
    const std::string& uid = *c.uid;
    // Assigns rather than keeps the first, so with several enabled loaders the last one listed is
    // the result.
    const auto loader_named = [&](std::string_view name) { out.loader = loader_spec(name, c.version); };
    if (uid == "net.minecraft") {
      // The version is copied as an optional: a net.minecraft component without one leaves this
      // empty and ends in the "no net.minecraft component" error below.
      game_version = c.version;
      // A repeated net.minecraft entry must not be compared with the LWJGL version that an earlier
      // one suggested.
      lwjgl_expected.reset();
      const auto lwjgl = std::ranges::find_if(
          c.cached_requires, [](const MmcRequirement& r) { return r.uid && r.uid->starts_with("org.lwjgl"); });
      if (lwjgl != c.cached_requires.end()) lwjgl_expected = lwjgl->suggests;
    } else if (uid == "org.lwjgl" || uid == "org.lwjgl3") {
      lwjgl_used = c.version;
    } else if (uid == "net.fabricmc.fabric-loader") {
      loader_named("fabric");
    } else if (uid == "org.quiltmc.quilt-loader") {
      loader_named("quilt");
    } else if (uid == "net.minecraftforge") {
      loader_named("forge");
    } else if (uid == "net.neoforged") {
      loader_named("neoforge");
    } else if (uid != "net.fabricmc.intermediary") {
      // Intermediary mappings come along with Fabric and Quilt and pass without a notice; any
      // other uid not handled above is reported but does not fail the pack.
      out.notices.push_back(std::string(kNoticeUnsupportedComponent) + uid);
    }
  }
  // Compared after the loop because the LWJGL component may be listed before or after
  // net.minecraft. Used 3.3.3 against suggested 3.3.1 gives the notice; if either version is
  // unknown there is nothing to compare.
  if (lwjgl_used && lwjgl_expected && *lwjgl_used != *lwjgl_expected) out.notices.emplace_back(kNoticeCustomLwjgl);
  if (!game_version) return std::unexpected("no net.minecraft component");
  out.game_version = std::move(*game_version);
  return out;
}

std::optional<fs::path> find_icon(const qt_ini::Settings& s, const fs::path& icons_dir) {
  const auto key = qt_ini::ini_text(s, "iconKey");
  // The key has to be a bare file name, since it is joined to `icons_dir`: "../x" would otherwise
  // reach x.png beside that folder. The explicit length 3 keeps the NUL in the set of refused
  // characters; a plain literal would end before it.
  if (!key || *key == "." || *key == ".." || key->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    return std::nullopt;
  for (const std::string_view ext : kIconExtensions) {
    fs::path candidate = icons_dir / (*key + "." + std::string(ext));
    if (regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// Text that is no JSON object, such as `[1]`, gives an empty environment and no error.
std::vector<std::pair<std::string, std::string>> read_env(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> env;
  auto doc = json::Document::parse(text);
  if (!doc || !doc->root().is_object()) return env;
  // The map orders the variables by name and lets a later member replace an earlier one of the
  // same name. Values that are not strings are skipped: `{"B":"2","A":"1","C":3}` becomes A=1,
  // B=2.
  std::map<std::string, std::string> sorted;
  const auto members = doc->root().members();
  for (const json::Member m : *members)
    if (auto value = m.value().string()) sorted.insert_or_assign(std::string(m.key), std::move(*value));
  for (auto& [name, value] : sorted) env.emplace_back(name, std::move(value));
  return env;
}

// Expects `r.game_dir` to be set already, as the mods are counted there, and appends to the
// notices `r` has. Values behind an Override flag are taken only when the flag is on, so leftovers
// of a switched-off setting are ignored.
void read_settings(ImportedInstance& r, const qt_ini::Settings& s, const fs::path& source_root,
                   const fs::path& icons_dir) {
  using qt_ini::ini_flag;
  using qt_ini::ini_text;
  r.notes = ini_text(s, "notes");
  r.play_time_seconds = qt_ini::ini_u64(s, "totalTimePlayed");
  // The file holds milliseconds and the record seconds: 1700000000999 becomes 1700000000. Anything
  // under 1000 would come out as 0, so it is left unset.
  if (const auto ms = qt_ini::ini_u64(s, "lastLaunchTime"); ms && *ms >= 1000)
    r.last_played = static_cast<std::int64_t>(*ms / 1000);
  r.mods_count = count_mod_files(r.game_dir);
  if (auto icon = find_icon(s, icons_dir)) r.icon = import_icon::File{std::move(*icon)};
  if (ini_flag(s, "ManagedPack")) {
    if (auto id = ini_text(s, "ManagedPackID"))
      r.managed_pack = ManagedPack{.pack_type = ini_text(s, "ManagedPackType").value_or("modrinth"),
                                   .pack_id = std::move(*id),
                                   .pack_version_id = ini_text(s, "ManagedPackVersionID")};
  }
  // A server needs both the flag and an address. When one is missing the world is tried, so an old
  // address with the flag off does not hide it.
  const auto server = ini_text(s, "JoinServerOnLaunchAddress");
  if (ini_flag(s, "JoinServerOnLaunch") && server) {
    r.join_on_launch = join_on_launch::Server{*server};
  } else if (auto world = ini_text(s, "JoinWorldOnLaunch")) {
    r.join_on_launch = join_on_launch::World{std::move(*world)};
  }
  // Has to come before the JVM arguments: `split_jvm_args` is handed both limits and may replace
  // them. MaxMemAlloc=4096 with -Xmx6G ends as 6144.
  if (ini_flag(s, "OverrideMemory")) {
    r.memory_min_mb = u32_setting(s, "MinMemAlloc");
    r.memory_max_mb = u32_setting(s, "MaxMemAlloc");
  }
  if (const auto args = ini_text(s, "JvmArgs"); ini_flag(s, "OverrideJavaArgs") && args)
    r.jvm_args = split_jvm_args(*args, r.memory_min_mb, r.memory_max_mb, r.notices);
  // With the override off or AutomaticJava on, the path is passed over silently. A path that was
  // meant to be used but is missing, or lies inside the source root or /app, is dropped with a
  // notice.
  if (const auto java = ini_text(s, "JavaPath");
      ini_flag(s, "OverrideJavaLocation") && !ini_flag(s, "AutomaticJava") && java) {
    std::error_code ec;
    const fs::path path(*java);
    if (fs::exists(path, ec) && !internal::lies_inside(path, source_root) && !internal::lies_inside(path, "/app")) {
      r.java_path = *java;
    } else {
      r.notices.emplace_back(kNoticeJavaPathDropped);
    }
  }
  if (ini_flag(s, "OverrideWindow"))
    r.window = ImportedWindow{.width = u32_setting(s, "MinecraftWinWidth"),
                              .height = u32_setting(s, "MinecraftWinHeight"),
                              .maximized = ini_flag(s, "LaunchMaximized"),
                              .fullscreen = false};
  if (const auto env = ini_text(s, "Env"); ini_flag(s, "OverrideEnv") && env) r.env = read_env(*env);
  if (ini_flag(s, "OverrideCommands")) {
    LaunchHooks hooks{.pre_launch = ini_text(s, "PreLaunchCommand"),
                      .wrapper = ini_text(s, "WrapperCommand"),
                      .post_exit = ini_text(s, "PostExitCommand")};
    // The flag with three blank commands leaves `r.hooks` unset, so hooks that are set hold at
    // least one command.
    if (hooks.pre_launch || hooks.wrapper || hooks.post_exit) r.hooks = std::move(hooks);
  }
}

}  // namespace

// How much is filled in depends on where reading stops: without a readable instance.cfg the folder
// name serves as both id and name; with a bad mmc-pack.json the id, name and type notice from
// instance.cfg are kept, but version, group and settings are not.
ImportedInstance read_mmc_instance(const fs::path& source_root, ImportKind kind, const fs::path& instance_dir,
                                   const fs::path& icons_dir, const GroupMap& groups, ImportTrust trust) {
  const std::string folder_name = folder_name_of(instance_dir);
  std::error_code ec;
  // `minecraft` is also the answer when neither folder exists, so the path in the record may point
  // at nothing.
  const fs::path game_dir =
      fs::is_directory(instance_dir / ".minecraft", ec) ? instance_dir / ".minecraft" : instance_dir / "minecraft";
  const std::string folder_key = resolve_existing_path(instance_dir).string();

  auto text = internal::read_utf8_file(instance_dir / "instance.cfg");
  if (!text) {
    ImportedInstance r = new_imported_instance(kind, source_root, folder_name, game_dir, folder_name);
    r.folder_key = folder_key;
    r.status = ImportStatus::Unreadable;
    r.error = "instance.cfg: " + text.error();
    return r;
  }
  // The filter says which keys to keep; the two account keys are left out of `s` altogether.
  const qt_ini::Settings s = qt_ini::parse(
      *text, [](std::string_view key) { return key != "UseAccountForInstance" && key != "InstanceAccountId"; });
  ImportedInstance r = new_imported_instance(kind, source_root, qt_ini::ini_text(s, "uuid").value_or(folder_name),
                                             game_dir, qt_ini::ini_text(s, "name").value_or(folder_name));
  r.folder_key = folder_key;
  // Does not return: an unsupported instance still gets its version, loader and settings. If the
  // pack then fails, Unreadable replaces the status and the notice stays.
  if (const auto type = qt_ini::ini_text(s, "InstanceType"); type && *type != "OneSix") {
    r.status = ImportStatus::Unsupported;
    r.notices.emplace_back(kNoticeUnsupportedInstanceType);
  }
  auto pack = read_components(instance_dir / "mmc-pack.json");
  if (!pack) {
    r.status = ImportStatus::Unreadable;
    r.error = "mmc-pack.json: " + pack.error();
    return r;
  }
  r.game_version = std::move(pack->game_version);
  r.loader = std::move(pack->loader);
  std::ranges::move(pack->notices, std::back_inserter(r.notices));

  // Looked up by folder name, not by the uuid or the display name, because that is what
  // instgroups.json lists.
  if (const auto group = groups.find(folder_name); group != groups.end()) r.group = group->second;
  read_settings(r, s, source_root, icons_dir);
  // Has to follow `read_settings`, which fills in what is stripped here. The performance switches
  // are read afterwards and stay in untrusted records too.
  if (trust == ImportTrust::Untrusted) strip_commands(r);
  if (qt_ini::ini_flag(s, "OverridePerformance"))
    r.performance = ImportedPerformance{.gamemode = qt_ini::ini_flag(s, "EnableFeralGamemode"),
                                        .mangohud = qt_ini::ini_flag(s, "EnableMangoHud"),
                                        .dedicated_gpu = qt_ini::ini_flag(s, "UseDiscreteGpu")};
  if (core::folder_has_entries(instance_dir / "patches")) r.notices.emplace_back(kNoticeCustomPatches);
  if (core::folder_has_entries(instance_dir / "jarmods")) r.notices.emplace_back(kNoticeJarMods);
  return r;
}

bool is_mmc_root(const fs::path& dir) {
  return std::ranges::any_of(kSettingsFiles, [&](const SettingsFile& f) { return regular_file(dir / f.name); });
}

fs::path resolve_root_dir(const qt_ini::Settings& settings, const fs::path& root, std::string_view key,
                          std::string_view fallback) {
  const std::string value = qt_ini::ini_text(settings, key).value_or(std::string(fallback));
  if (value.starts_with('/')) return fs::path(value);
  return root / value;
}

std::optional<ImportSource> read_mmc_root(const fs::path& root, ImportKind kind, std::string_view display_name) {
  const auto file =
      std::ranges::find_if(kSettingsFiles, [&](const SettingsFile& f) { return regular_file(root / f.name); });
  if (file == kSettingsFiles.end()) return std::nullopt;
  if (file->kind) kind = *file->kind;

  qt_ini::Settings settings;
  // If the settings file can't be read as UTF-8, `settings` stays empty and both folders fall back
  // to their defaults; the root is still listed.
  if (auto text = internal::read_utf8_file(root / file->name))
    settings = qt_ini::parse(*text, [](std::string_view key) { return key == "InstanceDir" || key == "IconsDir"; });
  const fs::path instances_dir = resolve_root_dir(settings, root, "InstanceDir", "instances");
  const fs::path icons_dir = resolve_root_dir(settings, root, "IconsDir", "icons");

  GroupMap groups;
  // Groups are optional: a missing or malformed instgroups.json leaves the map empty.
  if (auto bytes = core::read_whole_file(instances_dir / "instgroups.json")) {
    if (auto read = read_instgroups(*bytes)) {
      // Groups come in byte order of their names, and a folder listed in two takes the later one:
      // in "Modded" and "Other" it ends up in "Other".
      for (const auto& [group, members] : *read)
        for (const std::string& folder : members) groups.insert_or_assign(folder, group);
    }
  }

  ImportSource source;
  source.kind = kind;
  source.path = root;
  source.name = !display_name.empty()         ? std::string(display_name)
                : kind == ImportKind::PolyMc  ? "PolyMC"
                : kind == ImportKind::MultiMc ? "MultiMC"
                                              : "Prism Launcher";
  for (const fs::path& entry : core::folder_paths(instances_dir)) {
    // Folders without an instance.cfg are no instances and are left out, instead of being listed
    // as Unreadable.
    if (!regular_file(entry / "instance.cfg")) continue;
    source.instances.push_back(read_mmc_instance(root, kind, entry, icons_dir, groups, ImportTrust::Trusted));
  }
  internal::sort_played_then_by_name(source.instances);
  return source;
}

ImportSource read_mmc_instance_folder(const fs::path& picked) {
  // A path ending in a separator has an empty `filename()` and itself as its parent, which would
  // spoil both the folder name and the search for the root.
  const fs::path instance_dir = internal::without_trailing_separator(picked);
  const fs::path root = internal::root_above_instance(instance_dir);
  ImportSource source;
  source.name = "Prism Launcher";
  source.path = root;
  source.kind = ImportKind::Prism;
  // No settings file is consulted here, so the icons are looked for in `icons` below the root even
  // if the launcher's IconsDir says otherwise.
  source.instances.push_back(
      read_mmc_instance(root, ImportKind::Prism, instance_dir, root / "icons", {}, ImportTrust::Untrusted));
  return source;
}

}  // namespace varu::content
