/*
 * Reads launcher instances from disk, picks the ones a mod jar belongs in, and swaps the jar in.
 * find_relaunch_instances builds its list from read_launcher_instance and, when no id is given,
 * filters it by instance_has_mod. place_client_mod compares the new jar with the copies already
 * there to settle the outcome, and hands real changes to install_jar_in_instance, which looks for
 * the copies again under a per-folder lock before touching files. client_mod_lines turns the
 * outcomes into report text. Nothing is cached between calls; the lock table is the one shared
 * state.
 */
#include "dev/deploy/launcher_instances.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "core/async/key_locks.h"
#include "core/json/document.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"
#include "game/instance/instance_config.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// Lies in the mods folder itself, so the final rename stays within one directory. The name doesn't
// end in ".jar", so instance_has_mod passes over a leftover one.
constexpr std::string_view kStaging = ".varu-deploy";

// A path that can't be examined counts as no folder, so callers need no error path.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}

// A missing key, a value of another type and a string that can't be read all give none, so one odd
// field doesn't reject the instance.
std::optional<std::string> string_at(const core::json::Value& object, std::string_view key) {
  auto v = object.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  auto text = v->string();
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Keeps a caller's id to a single path component: joining "../x" would climb out of the instances
// folder, and joining an absolute path would replace it.
bool names_folder(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

// Locks the mods folder (by its real path) against other installs into it.
core::async::KeyLocks::Guard lock_mods_folder(const fs::path& mods) {
  // Static, so all installs in this process share one table; it doesn't hold back another process.
  static core::async::KeyLocks locks;
  std::error_code ec;
  // Two instances whose mods folders link to the same place get the same key and so wait for each
  // other. When the path can't be resolved, its normalized text is the key.
  fs::path key = fs::weakly_canonical(mods, ec);
  if (ec) key = mods.lexically_normal();
  return locks.lock(key.native());
}

}  // namespace

std::optional<LauncherInstance> read_launcher_instance(const fs::path& folder) {
  auto text = core::read_whole_file(folder / "instance.json");
  if (!text) return std::nullopt;
  auto doc = core::json::Document::parse(*text);
  if (!doc) return std::nullopt;
  LauncherInstance out;
  out.id = core::utf8_lossy(folder.filename().string());
  out.folder = folder;
  if (is_folder(game::instance_game_dir(folder) / "mods"))
    out.mods = game::instance_game_dir(folder) / "mods";
  else if (is_folder(folder / ".minecraft" / "mods")) out.mods = folder / ".minecraft" / "mods";
  // JSON that isn't an object still gives an instance, with its id, folder and mods but no
  // metadata.
  const core::json::Value root = doc->root();
  if (!root.is_object()) return out;
  out.game_version = string_at(root, "gameVersion");
  if (auto loader = root.find("loader"); loader && loader->is_object()) out.loader = string_at(*loader, "kind");
  out.group = string_at(root, "group");
  out.last_played = string_at(root, "lastPlayedAt").value_or(string_at(root, "createdAt").value_or(""));
  return out;
}

bool instance_has_mod(const LauncherInstance& instance, std::string_view base_name) {
  if (!instance.mods) return false;
  return std::ranges::any_of(core::folder_paths(*instance.mods), [&](const fs::path& p) {
    const std::string name = core::utf8_lossy(p.filename().string());
    return name.ends_with(".jar") && jar_base_name(name) == base_name;
  });
}

core::Result<std::vector<LauncherInstance>> find_relaunch_instances(const fs::path& instances,
                                                                    const std::optional<std::string>& id,
                                                                    std::string_view base_name) {
  if (id) {
    std::optional<LauncherInstance> one;
    if (names_folder(*id)) one = read_launcher_instance(instances / *id);
    if (!one) {
      return core::fail(core::CoreError::area(
          "dev_unknown_instance",
          fmt::format("no Varu Launcher instance {} in {} (its id: varu client status, or the folder names there)", *id,
                      core::utf8_lossy(instances.string()))));
    }
    // An instance named by id is taken as it is, even one in the group "Dev" or without the mod.
    return std::vector<LauncherInstance>{std::move(*one)};
  }
  std::vector<LauncherInstance> out;
  for (const fs::path& folder : core::folder_paths(instances)) {
    if (folder.filename().string().starts_with('.')) continue;
    auto instance = read_launcher_instance(folder);
    if (!instance || instance->group == "Dev") continue;
    if (instance_has_mod(*instance, base_name)) out.push_back(std::move(*instance));
  }
  if (out.empty()) {
    return core::fail(core::CoreError::area(
        "dev_unknown_instance",
        fmt::format("no Varu Launcher instance has {} yet: pass --instance <id> (or VARU_CLIENT_INSTANCE)", base_name)));
  }
  // Times are compared as text, later text first, so an instance with no time comes last. Equal
  // times fall back to the id, which keeps the order the same from run to run.
  std::ranges::sort(out, [](const LauncherInstance& a, const LauncherInstance& b) {
    if (a.last_played != b.last_played) return a.last_played > b.last_played;
    return a.id < b.id;
  });
  return out;
}

std::vector<fs::path> same_mod_jars(const LauncherInstance& instance, const ModWanted& wanted) {
  std::vector<fs::path> out;
  if (!instance.mods) return out;
  for (const fs::path& p : core::folder_paths(*instance.mods)) {
    if (mod_jar_matches(p, wanted)) out.push_back(p);
  }
  std::ranges::sort(out);
  return out;
}

core::Result<std::vector<std::string>> install_jar_in_instance(const LauncherInstance& instance,
                                                               const ModWanted& wanted, const fs::path& jar,
                                                               const fs::path& mods, std::string_view file_name) {
  // Taken before the copies are listed and held until return, so another install can't change the
  // list or overwrite the staging file midway.
  const core::async::KeyLocks::Guard hold = lock_mods_folder(mods);
  LauncherInstance in_folder = instance;
  // The instance may have been read before its mods folder existed; without this the search would
  // find no copies.
  in_folder.mods = mods;
  const std::vector<fs::path> copies = same_mod_jars(in_folder, wanted);

  // The new jar goes in first, so a failed copy leaves the old one in place.
  const fs::path staging = mods / kStaging;
  const fs::path destination = mods / std::string(file_name);
  std::error_code ec;
  fs::copy_file(jar, staging, fs::copy_options::overwrite_existing, ec);
  if (ec) return core::fail(core::CoreError::io(staging, ec));
  // Replaces a jar of the same name in one step, so the destination is never a half-written file.
  fs::rename(staging, destination, ec);
  if (ec) return core::fail(core::CoreError::io(destination, ec));

  std::vector<std::string> removed;
  for (const fs::path& copy : copies) {
    const std::string name = file_name_text(copy);
    // The old jar of this name was just overwritten by the new one; removing it here would delete
    // the install.
    if (name == file_name) continue;
    fs::remove(copy, ec);
    // The new jar is already in place at this point, beside any copies not yet removed.
    if (ec) return core::fail(core::CoreError::io(copy, ec));
    removed.push_back(name);
  }
  return removed;
}

std::string_view client_mod_kind_name(ClientModKind kind) {
  switch (kind) {
    case ClientModKind::Added: return "added";
    case ClientModKind::Replaced: return "replaced";
    case ClientModKind::Kept: return "kept";
  }
  return "added";
}

// Kept needs an identical jar under the same name and no other copy. With x-1.jar present and
// x-2.jar coming in as the same mod, removed is [x-1.jar] and the change is Replaced; an identical
// x-2.jar beside x-1.jar is also Replaced, since the old copy must go.
core::Result<ClientModChange> place_client_mod(const LauncherInstance& instance, const fs::path& jar, bool dry_run) {
  const std::string file_name = file_name_text(jar);
  const ModWanted wanted{.base_name = jar_base_name(file_name), .mod_id = read_jar_links(jar).fabric_id};
  const std::vector<fs::path> existing = same_mod_jars(instance, wanted);

  ClientModChange out;
  out.files = {file_name};
  bool identical = false;
  for (const fs::path& p : existing) {
    const std::string name = file_name_text(p);
    if (name != file_name) out.removed.push_back(name);
    else if (same_file_bytes(p, jar)) identical = true;
  }
  if (existing.empty()) out.change = ClientModKind::Added;
  else if (identical && out.removed.empty()) out.change = ClientModKind::Kept;
  else out.change = ClientModKind::Replaced;
  // Returns before the mods folder is made, so a dry run leaves the disk untouched.
  if (dry_run || out.change == ClientModKind::Kept) return out;

  const fs::path mods = instance.mods.value_or(game::instance_game_dir(instance.folder) / "mods");
  std::error_code ec;
  fs::create_directories(mods, ec);
  if (ec) return core::fail(core::CoreError::io(mods, ec));
  VARU_TRY_VOID(install_jar_in_instance(instance, wanted, jar, mods, file_name));
  return out;
}

std::vector<std::string> client_mod_lines(std::span<const ClientModChange> changes, bool dry_run,
                                          std::string_view instance, bool running) {
  const std::string_view would = dry_run ? "would be " : "";
  std::vector<std::string> out;
  bool changed = false;
  for (const ClientModChange& c : changes) {
    const std::string files = fmt::format("{}", fmt::join(c.files, ", "));
    switch (c.change) {
      case ClientModKind::Added:
        out.push_back(fmt::format("{}: {}added {}", c.entry, would, files));
        changed = true;
        break;
      case ClientModKind::Replaced:
        // Replaced with nothing removed means the jar kept its file name and its bytes changed, so
        // there is no old name to show.
        out.push_back(c.removed.empty()
                          ? fmt::format("{}: {}replaced {} (a new build)", c.entry, would, files)
                          : fmt::format("{}: {}replaced {} with {}", c.entry, would, fmt::join(c.removed, ", "), files));
        changed = true;
        break;
      case ClientModKind::Kept:
        out.push_back(fmt::format("{}: kept {} (already there)", c.entry, files));
        break;
    }
  }
  if (changed && !dry_run && running) {
    out.push_back(fmt::format("Minecraft runs on {}: relaunch it to load them (varu client relaunch {})", instance,
                              instance));
  }
  return out;
}

}  // namespace varu::dev
