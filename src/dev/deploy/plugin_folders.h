// The plugins folders of a workspace's servers and how a server takes a new
// build: a folder's jar entries with the place each one leads to (links
// followed to the end), whether a server uses given jars, whether a reload
// plugin's jar is there, the replacement of one jar by copy and rename, the
// reload methods a workspace allows with their descriptions, and the step
// a server takes (reload, restart, setup, force) with the reason shown.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/util/beneath.h"
#include "dev/deploy/built_jars.h"
#include "dev/deploy/deploy_request.h"
#include "dev/deploy/run_pieces.h"
#include "dev/manifest/manifest_types.h"
#include "dev/records/jar_descriptors.h"

namespace varu::dev {

// One ".jar" entry of a plugins folder.
struct PluginEntry {
  std::filesystem::path path;
  std::filesystem::path target;  // where its links lead, the folder made canonical
  bool is_link = false;
  auto operator<=>(const PluginEntry&) const = default;
};

// Follows links (at most 40), then makes the parent folder canonical and
// appends the file name; a parent that can't be made canonical is cleaned
// lexically. Never fails.
std::filesystem::path resolve_jar_link(const std::filesystem::path& path);

// The folders a workspace deploy reads and writes through, each opened
// once: the workspace's for what lies in it (its servers' folders and the
// jars its globs name), else the server's own (`open_server_folder`). A
// jar is listed, placed and removed only through the held folder it lies
// beneath, never by its path.
class DeployFolders {
 public:
  DeployFolders(const std::filesystem::path& workspace, const std::vector<DeployServer>& servers)
      : workspace_(workspace), servers_(servers) {}

  // The held folder `path` lies beneath.
  core::Result<const core::FolderHandle*> holding(const std::filesystem::path& path);

 private:
  std::filesystem::path workspace_;
  const std::vector<DeployServer>& servers_;
  std::vector<std::pair<std::filesystem::path, std::unique_ptr<core::FolderHandle>>> held_;
};

// The entries of the plugins folder `folder` whose name ends in ".jar",
// sorted, listed through the held folder it lies beneath (a link inside
// followed, one leading out giving none); none when the folder is missing
// or can't be read.
std::vector<PluginEntry> list_plugin_folder(DeployFolders& held, const std::filesystem::path& folder);
// As `list_plugin_folder`, but a folder that can't be held, or whose way
// leads out of the held folder (the folder swapped for a link), is refused:
// the holding's failure, or `leads_out_error` naming the part that leads
// out ("look for jars in plugins").
core::Result<std::vector<PluginEntry>> read_plugin_folder(DeployFolders& held, const std::filesystem::path& folder);

// Whether some entry leads to one of the real paths.
bool folder_links_any(std::span<const PluginEntry> entries, std::span<const std::filesystem::path> real_paths);

// Whether some entry's file name matches the glob, ASCII case ignored.
bool folder_has_jar(std::span<const PluginEntry> entries, std::string_view glob);

// Puts the built jar at the destination through `folder`, the held folder
// both the destination and the existing jar lie beneath (`FolderHandle::
// place_file`: a copy under a temporary name beside it, renamed over it, a
// link at the name replaced, never written through), then removes the
// existing jar through it when that isn't the destination. A way to either
// that leads out of the folder (a folder on it swapped for a link) refuses
// it (`leads_out_error`), nothing written or removed outside. `Io` naming
// the destination or the existing jar.
core::Status replace_jar_file(const core::FolderHandle& folder, const JarPlacement& placement);

// `reload` when set (even empty), else Steward's "server_reload_plugin"
// then PlugMan's "plugman reload {plugin}" with its jar "PlugMan*.jar".
std::vector<ReloadVia> reload_methods(const PluginsSpec& plugins);

// "Steward's {tool}", "restart", or PlugMan's jar glob ("PlugManX" for
// "PlugMan*.jar").
std::string describe_reload_method(const ReloadVia& method);

// What one server does with the new build.
struct ReloadStep {
  DeployMode step = DeployMode::Reload;
  std::optional<std::string> reason;
  bool operator==(const ReloadStep&) const = default;
};

// The step for one running server that uses the new jars: `plan` is the
// first reload method the server offers (none when it offers none),
// `dependents` the links of the server's jars.
ReloadStep choose_reload_step(const std::optional<DeployMode>& mode, bool name_changed,
                              std::span<const std::string> names, std::span<const std::string> no_reload,
                              const std::optional<ReloadVia>& plan, bool proxy, std::span<const ReloadVia> methods,
                              std::span<const JarLinks> dependents);

}  // namespace varu::dev
