/*
 * Turns each registered folder into one scan: its manifest is loaded, then checked, then its
 * servers are scanned, and an error at either of the first two steps becomes a failed scan. Folder
 * comparison lets a kept manifest be found under another spelling of the same path.
 */
#include "dev/workspace/workspace_loader.h"

#include "core/command_error.h"
#include "core/util/real_path.h"
#include "dev/manifest/manifest_load.h"
#include "dev/manifest/server_resolution.h"
#include "dev/workspace/workspace_sources.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// The path's components without empty and "." ones past the first.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string text = part.string();
    // A trailing slash yields an empty part, so `/a/b/` and `/a/./b` both come out as `/`, `a`,
    // `b`.
    if (text.empty() || (text == "." && !out.empty())) continue;
    out.push_back(text);
  }
  return out;
}

}  // namespace

bool paths_equal(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  return components(core::canonical_or_given(a)) == components(core::canonical_or_given(b));
}

std::optional<std::string> kept_manifest_text(const DevSettings& settings, const fs::path& folder) {
  for (const auto& [key, text] : settings.workspace_manifests)
    if (paths_equal(key, folder)) return text;
  return std::nullopt;
}

std::vector<WorkspaceScan> ManifestWorkspaceLoader::scan_workspaces(const DevSettings& settings,
                                                                    const fs::path& dev_home) {
  std::vector<WorkspaceScan> out;
  for (const auto& folder : settings.workspaces) {
    // A failure takes the folder's place in the result, so scans stay in step with `workspaces`.
    const auto fail = [&](const core::CoreError& e) {
      out.push_back(
          WorkspaceScan{.root = folder, .outcome = core::error_user_message(e), .error_params = core::error_params(e)});
    };
    auto loaded = load_workspace_manifest(folder, kept_manifest_text(settings, folder));
    if (!loaded) {
      fail(loaded.error());
      continue;
    }
    auto servers = check_workspace(*loaded);
    if (!servers) {
      fail(servers.error());
      continue;
    }
    // Moves the manifest away, so the check that reads it has to come first.
    out.push_back(scan_checked_workspace(folder, std::move(*loaded), std::move(*servers), dev_home));
  }
  return out;
}

}  // namespace varu::dev
