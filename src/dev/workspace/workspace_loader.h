// The loader of the registered workspaces: each folder of `workspaces` is
// loaded from its `varu-dev.yml` (or the text `workspaceManifests` keeps
// for it), its servers resolved and its folders scanned; a workspace that
// fails scans as failed with the error's message.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dev/manifest/workspace_records.h"

namespace varu::dev {

// True when two paths name the same folder: equal as written, or equal
// component by component once each is made canonical (a path that can't
// be, for example a missing one, is taken as given). Never fails.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// The kept text of the first `workspaceManifests` key naming the folder.
std::optional<std::string> kept_manifest_text(const DevSettings& settings, const std::filesystem::path& folder);

// Blocking file work; never fails as a whole.
class ManifestWorkspaceLoader final : public WorkspaceLoader {
 public:
  std::vector<WorkspaceScan> scan_workspaces(const DevSettings& settings,
                                             const std::filesystem::path& dev_home) override;
};

}  // namespace varu::dev
