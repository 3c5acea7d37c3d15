/*
 * Lists the plugin jars of a server, swaps a built jar for an old one, and decides whether a
 * deploy ends in a reload or a restart. Disk access to plugin folders starts from
 * `DeployFolders::holding`, which opens a workspace or server folder on first use and keeps its
 * handle for later calls. The listing resolves each jar's link target once, and the link and glob
 * queries then work on that list alone. The reload functions touch no files: they weigh the mode,
 * names, plan and dependents they are given and return a step, with a reason where one applies.
 */
#include "dev/deploy/plugin_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "base/ascii.h"
#include "base/unique_fd.h"
#include "core/util/fs.h"
#include "core/util/glob.h"
#include "core/util/utf8.h"
#include "dev/records/server_folder.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// Bounds the walk in `resolve_jar_link`, so two links that point at each other end it instead of
// looping forever.
constexpr int kMostLinks = 40;

bool normal_name(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

bool in_names(std::span<const std::string> names, std::string_view name) {
  return std::ranges::any_of(names, [&](const std::string& n) { return base::equal_ignoring_ascii_case(n, name); });
}

}  // namespace

// Follows the links of the last path component by hand, so a link to a jar that doesn't exist yet
// still gets a target. For example, /srv/plugins/a.jar linked to ../lib/a.jar becomes
// /srv/plugins/../lib/a.jar, then /srv/lib/a.jar, whether or not that file is there.
fs::path resolve_jar_link(const fs::path& start) {
  fs::path path = start;
  for (int i = 0; i < kMostLinks; ++i) {
    std::error_code ec;
    const fs::path link = fs::read_symlink(path, ec);
    // Reading a link fails on a regular file and on a missing one alike; either is the end of the
    // chain.
    if (ec) break;
    if (link.is_absolute()) {
      path = link;
    } else {
      // A relative link counts from the folder that holds it, not from the working directory.
      const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path("/");
      path = parent / link;
    }
  }
  const fs::path name = path.filename();
  if (path.has_parent_path() && normal_name(name)) {
    std::error_code ec;
    // Only the parent is made canonical, as `canonical` fails on a path that doesn't exist. If the
    // parent is missing too, the path is just tidied lexically.
    const fs::path parent = fs::canonical(path.parent_path(), ec);
    if (!ec) return parent / name;
    return path.parent_path().lexically_normal() / name;
  }
  return path.lexically_normal();
}

namespace {

// Compares whole components without touching the disk: against /srv, /srv/app gives "app" and
// passes, while /srv2 gives "../srv2" and doesn't. The folder itself gives "." and counts as
// beneath.
bool beneath(const fs::path& path, const fs::path& folder) {
  const fs::path rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

// The workspace is tried first, and a server's folder serves only paths outside it. The returned
// pointer belongs to this object; each handle sits in its own allocation, so adding more doesn't
// move it.
core::Result<const core::FolderHandle*> DeployFolders::holding(const fs::path& path) {
  fs::path root = workspace_;
  const DeployServer* own = nullptr;
  if (!beneath(path, workspace_)) {
    for (const DeployServer& server : servers_) {
      if (beneath(path, server.link.folder)) own = &server;
    }
    if (own) root = own->link.folder;
  }
  for (const auto& [folder, held] : held_) {
    if (folder == root) return held.get();
  }
  auto opened = own ? open_server_folder(root, own->entry->record_folder) : core::FolderHandle::open(root);
  if (!opened) return core::fail(std::move(opened.error()));
  // Reached only after a successful open, so a folder that failed is tried again on the next call.
  held_.emplace_back(root, std::make_unique<core::FolderHandle>(std::move(*opened)));
  return held_.back().second.get();
}

core::Result<std::vector<PluginEntry>> read_plugin_folder(DeployFolders& held, const fs::path& folder) {
  const core::FolderHandle& root = *VARU_TRY(held.holding(folder));
  const fs::path relative = folder.lexically_relative(root.path());
  base::UniqueFd dir = root.open_beneath(relative, O_RDONLY | O_DIRECTORY);
  if (!dir) {
    // A plugins folder whose way leaves the held folder (swapped for a
    // link) is no empty folder: what it holds isn't the server's.
    if (errno == EXDEV)
      return core::fail(leads_out_error(root, relative, fmt::format("look for jars in {}", relative.generic_string())));
    return std::vector<PluginEntry>{};
  }
  // On success the listing owns the descriptor and closes it, hence the release below; on failure
  // `dir` still owns it and closes it on return.
  DIR* listing = ::fdopendir(dir.get());
  if (!listing) return std::vector<PluginEntry>{};
  dir.release();  // the listing's now
  std::vector<PluginEntry> out;
  while (const dirent* e = ::readdir(listing)) {
    // The lossy text is used only for the suffix test. The path is built from the raw bytes, so a
    // name that isn't valid UTF-8 still leads to its file.
    const std::string name = core::utf8_lossy(e->d_name);
    if (!name.ends_with(".jar")) continue;
    struct stat st {};
    // Not following links lets the mode show the link itself and keeps dangling links in the list.
    // A file that vanished since it was read is skipped.
    if (::fstatat(::dirfd(listing), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const fs::path path = folder / e->d_name;
    out.push_back({.path = path, .target = resolve_jar_link(path), .is_link = S_ISLNK(st.st_mode)});
  }
  ::closedir(listing);
  // `readdir` promises no order, so sorting makes the result repeatable.
  std::ranges::sort(out);
  return out;
}

// Turns every error into an empty list, including a folder that leads out of the held one; call
// `read_plugin_folder` where that difference matters.
std::vector<PluginEntry> list_plugin_folder(DeployFolders& held, const fs::path& folder) {
  auto entries = read_plugin_folder(held, folder);
  return entries ? std::move(*entries) : std::vector<PluginEntry>{};
}

// Targets are compared as paths, so `real_paths` must be resolved the way `resolve_jar_link` does
// it.
bool folder_links_any(std::span<const PluginEntry> entries, std::span<const fs::path> real_paths) {
  return std::ranges::any_of(entries, [&](const PluginEntry& e) {
    return std::ranges::any_of(real_paths, [&](const fs::path& p) { return e.target == p; });
  });
}

// Matches the name in the folder, not the link's target, and ignores case. A glob that doesn't
// compile matches nothing.
bool folder_has_jar(std::span<const PluginEntry> entries, std::string_view glob) {
  auto pattern = core::GlobPattern::compile(glob);
  if (!pattern) return false;
  return std::ranges::any_of(entries, [&](const PluginEntry& e) {
    return pattern->matches(core::utf8_lossy(e.path.filename().string()), {.case_sensitive = false});
  });
}

// Places the new jar before removing the old, so a failed placement leaves the old one there.
// Going from a-1.0.jar to a-1.1.jar needs both steps; with equal names the placement alone does
// it.
core::Status replace_jar_file(const core::FolderHandle& folder, const JarPlacement& placement) {
  const fs::path destination = placement.destination.lexically_relative(folder.path());
  const bool placed = VARU_TRY(folder.place_file(destination, placement.built, {}));
  if (!placed)
    return core::fail(leads_out_error(folder, destination, fmt::format("put {} in it", destination.generic_string())));
  if (placement.existing == placement.destination) return {};
  // The old jar's folder may lie behind a link that stays inside (a
  // server's plugins folder shared in the workspace): it is found beneath
  // the held folder, held, and the jar removed by name in it.
  const fs::path existing = placement.existing.lexically_relative(folder.path());
  auto place = VARU_TRY(folder.find(existing, {}));
  if (!place) return core::fail(leads_out_error(folder, existing, fmt::format("remove {}", existing.generic_string())));
  // An old jar that is already gone is the wanted result, so ENOENT passes.
  if (::unlinkat(place->dir.get(), place->name.c_str(), 0) != 0 && errno != ENOENT)
    return core::fail(core::CoreError::io_errno(placement.existing, errno));
  return {};
}

std::vector<ReloadVia> reload_methods(const PluginsSpec& plugins) {
  // A configured list replaces the defaults entirely, even when it is empty.
  if (plugins.reload) return *plugins.reload;
  return {ReloadSteward{}, ReloadPlugman{}};
}

std::string describe_reload_method(const ReloadVia& method) {
  if (const auto* steward = std::get_if<ReloadSteward>(&method)) return fmt::format("Steward's {}", steward->tool);
  if (const auto* plugman = std::get_if<ReloadPlugman>(&method)) {
    return plugman->jar == "PlugMan*.jar" ? "PlugManX" : plugman->jar;
  }
  return "restart";
}

// Force beats a rename, a rename beats any other requested mode, and only without a mode is the
// step worked out. So a requested Reload still becomes Setup when the jar's name changed.
ReloadStep choose_reload_step(const std::optional<DeployMode>& mode, bool name_changed,
                              std::span<const std::string> names, std::span<const std::string> no_reload,
                              const std::optional<ReloadVia>& plan, bool proxy, std::span<const ReloadVia> methods,
                              std::span<const JarLinks> dependents) {
  if (mode == DeployMode::Force) return {DeployMode::Force, std::nullopt};
  if (name_changed) return {DeployMode::Setup, "the jar was renamed, the server links the old name"};
  if (mode) return {*mode, std::nullopt};

  ReloadStep step{DeployMode::Reload, std::nullopt};
  if (!plan) {
    std::vector<std::string> offered;
    for (const ReloadVia& m : methods) {
      if (!std::holds_alternative<ReloadRestart>(m)) offered.push_back(describe_reload_method(m));
    }
    step = {DeployMode::Restart, offered.empty() ? std::string("it never reloads (deploy.plugins.reload)")
                                                 : fmt::format("no {} on it", fmt::join(offered, " or "))};
  } else if (std::holds_alternative<ReloadRestart>(*plan)) {
    step = {DeployMode::Restart, "it never reloads (deploy.plugins.reload)"};
  } else if (proxy) {
    step = {DeployMode::Restart, "proxies can't reload plugins"};
  }
  // The `no_reload` test comes before the early return, so its reason can replace one found
  // earlier. With names A and B, where C depends on A and B is in `no_reload`, A sets "C depends
  // on A", then B returns "B doesn't survive a reload".
  for (const std::string& name : names) {
    if (in_names(no_reload, name)) return {DeployMode::Restart, fmt::format("{} doesn't survive a reload", name)};
    if (step.step == DeployMode::Restart) return step;
    const auto dependent = std::ranges::find_if(dependents, [&](const JarLinks& links) {
      return in_names(links.dependencies, name);
    });
    if (dependent != dependents.end()) {
      step = {DeployMode::Restart, fmt::format("{} depends on {}", dependent->name.value_or("a plugin"), name)};
    }
  }
  return step;
}

}  // namespace varu::dev
