// Where the paths of a workspace deploy lead once links are followed. A
// cloned repository can carry a link (`vendor -> ../outside`), so the text
// rule of the deploy globs isn't enough: the folders a `deploy.projects`
// entry matches, the fixed folder of a glob, each jar found and each folder
// a deploy writes to are resolved, and one that leads out of the folder the
// deploy may touch (the workspace, the project for its jars, a server's
// folder or the workspace for the server's plugins folder) is refused with
// the link named. Blocking file work.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "dev/manifest/manifest_types.h"
#include "dev/manifest/workspace_records.h"

namespace varu::dev {

// The folders a `deploy.projects` entry matches below the workspace, in
// path order, links followed: each match itself when it is a folder, else
// the folder holding it. A leading "./" is dropped.
std::vector<std::filesystem::path> deploy_project_folders(const std::filesystem::path& workspace,
                                                          std::string_view entry);

// A glob's leading parts that hold no wildcard, without its last part (the
// name it matches): "servers/lobby/extra" for "servers/lobby/extra/*.jar",
// "" for "**/build/libs/*.jar". A leading "./" is dropped.
std::filesystem::path glob_fixed_folder(std::string_view glob);

// Refuses a path of the deploy that goes through a link leading out of
// where it may go, with `dev_deploy_linked_folder` "{link} is a link that
// leads out of {the workspace|the project|its server's folder}: the deploy
// won't touch what is there." (params `link`, shown from the workspace when
// inside it, and `place`: "workspace", "project", "server"). Every part of
// `relative` counts, its last one too.
//
// `relative` below the workspace, out of the workspace.
core::Status refuse_out_of_workspace(const std::filesystem::path& workspace, const std::filesystem::path& relative);
// `relative` below the project's folder (given resolved), out of the project.
core::Status refuse_out_of_project(const std::filesystem::path& workspace, const std::filesystem::path& project,
                                   const std::filesystem::path& relative);
// A server's plugins folder `dir` below the server's folder, out of both
// the server's folder and the workspace (a plugins folder shared inside
// the workspace is fine); first the server's folder itself, when it lies
// below the workspace, out of the workspace.
core::Status refuse_plugins_folder_out(const std::filesystem::path& workspace, const std::filesystem::path& server,
                                       const std::filesystem::path& dir);

// The artifacts and ignore globs of a project that sets none.
std::span<const std::string> default_artifacts();
std::span<const std::string> default_ignore();

// A jar the project's globs would take that sits behind a linked folder
// the jar walk doesn't enter (`build -> ../elsewhere`), refused as out of
// the project with the first such link named (name order, depth and
// skipped folders as the walk's). `project` given resolved.
core::Status refuse_jars_behind_link(const std::filesystem::path& workspace, const std::filesystem::path& project,
                                     std::span<const std::string> artifacts, std::span<const std::string> ignore);

// One entry of the deploy section that leads out through a link: where it
// sits in the manifest ("deploy.plugins.jars[1]") and the problem's words
// (`{label} "{glob}": {the refusal's message}`, without its full stop).
struct DeployLinkProblem {
  std::string path;
  std::string message;
  bool operator==(const DeployLinkProblem&) const = default;
};

// The workspace check's look at the deploy section: each `projects` entry
// whose fixed folder or a matched project leads out of the workspace, each
// `artifacts` entry (also inside `overrides`) whose fixed folder leads out
// of a matched project or has a jar behind a link out of it, each
// `plugins.jars` entry whose fixed folder leads
// out of the workspace, and without `jars` the servers' plugins folder
// (`plugins.dir`) where it or its server's folder leads out of the
// server's folder and the workspace. In that order, each entry once.
std::vector<DeployLinkProblem> deploy_link_problems(const LoadedWorkspace& workspace,
                                                    std::span<const WorkspaceLink> servers);

}  // namespace varu::dev
