#include "dev/manifest/deploy_links.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "core/command_error.h"
#include "core/util/glob.h"
#include "core/util/real_path.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

std::string_view drop_dot_slash(std::string_view text) {
  while (text.starts_with("./")) text.remove_prefix(2);
  return text;
}

// The path as a deploy line shows it: from the workspace when inside it.
std::string shown_from(const fs::path& workspace, const fs::path& path) {
  const fs::path rel = path.lexically_relative(workspace);
  if (rel.empty() || *rel.begin() == "..") return core::utf8_lossy(path.generic_string());
  if (rel == ".") return ".";
  return core::utf8_lossy(rel.generic_string());
}

// Where a refused path may not lead: its key in the refusal's params and
// its words in the message.
struct Place {
  std::string_view key;
  std::string_view words;
};

// Refuses `relative` below `root` when it goes through a link leading out
// of every folder of `within` (given resolved).
core::Status refuse_link_out(const fs::path& workspace, const fs::path& root, const fs::path& relative,
                             std::span<const fs::path> within, const Place& place) {
  const auto link = core::first_link_out(root, relative, within);
  if (!link) return {};
  const std::string shown = shown_from(core::canonical_or_given(workspace), core::canonical_or_given(root) / *link);
  return core::fail(core::CoreError::area(
      "dev_deploy_linked_folder",
      fmt::format("{} is a link that leads out of {}: the deploy won't touch what is there.", shown, place.words),
      {{"link", shown}, {"place", std::string(place.key)}}));
}

}  // namespace

std::vector<fs::path> deploy_project_folders(const fs::path& workspace, std::string_view entry) {
  auto matches = core::expand_glob(fmt::format("{}/{}", core::glob_escape(workspace.string()), drop_dot_slash(entry)));
  if (!matches) return {};
  std::ranges::sort(*matches);
  std::vector<fs::path> out;
  for (const fs::path& match : *matches) {
    std::error_code ec;
    out.push_back(fs::is_directory(match, ec) && !ec ? match : match.parent_path());
  }
  return out;
}

fs::path glob_fixed_folder(std::string_view glob) {
  glob = drop_dot_slash(glob);
  std::vector<std::string_view> parts;
  for (std::size_t from = 0; from <= glob.size();) {
    const std::size_t slash = std::min(glob.find('/', from), glob.size());
    parts.push_back(glob.substr(from, slash - from));
    from = slash + 1;
  }
  fs::path out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i].find_first_of("*?[") != std::string_view::npos) break;
    if (!parts[i].empty()) out /= std::string(parts[i]);
  }
  return out;
}

core::Status refuse_out_of_workspace(const fs::path& workspace, const fs::path& relative) {
  const fs::path within = core::canonical_or_given(workspace);
  return refuse_link_out(workspace, workspace, relative, std::span(&within, 1), {"workspace", "the workspace"});
}

core::Status refuse_out_of_project(const fs::path& workspace, const fs::path& project, const fs::path& relative) {
  return refuse_link_out(workspace, project, relative, std::span(&project, 1), {"project", "the project"});
}

core::Status refuse_plugins_folder_out(const fs::path& workspace, const fs::path& server, const fs::path& dir) {
  const fs::path within[] = {core::canonical_or_given(server), core::canonical_or_given(workspace)};
  return refuse_link_out(workspace, server, dir, within, {"server", "its server's folder"});
}

std::vector<DeployLinkProblem> deploy_link_problems(const LoadedWorkspace& workspace,
                                                    std::span<const WorkspaceLink> servers) {
  if (!workspace.manifest.deploy) return {};
  const DeploySpec& d = *workspace.manifest.deploy;
  const fs::path& ws = workspace.folder;
  std::vector<DeployLinkProblem> out;
  std::set<std::string> reported;
  // False when the entry at `path` is refused (and now reported).
  const auto passes = [&](const std::string& path, std::string_view label, std::string_view glob,
                          const core::Status& status) {
    if (status) return true;
    if (reported.insert(path).second) {
      std::string message = core::error_user_message(status.error());
      if (message.ends_with('.')) message.pop_back();
      out.push_back({.path = path, .message = fmt::format("{} \"{}\": {}", label, glob, message)});
    }
    return false;
  };

  std::vector<fs::path> projects;
  for (std::size_t i = 0; i < d.projects.size(); ++i) {
    const std::string& entry = d.projects[i];
    const std::string path = fmt::format("deploy.projects[{}]", i);
    if (!passes(path, "deploy.projects", entry, refuse_out_of_workspace(ws, glob_fixed_folder(entry)))) continue;
    for (const fs::path& folder : deploy_project_folders(ws, entry)) {
      if (passes(path, "deploy.projects", entry, refuse_out_of_workspace(ws, folder.lexically_relative(ws))))
        projects.push_back(core::canonical_or_given(folder));
    }
  }

  for (const fs::path& project : projects) {
    const std::string id = core::utf8_lossy(project.filename().string());
    const auto over = d.overrides.find(id);
    const bool own = over != d.overrides.end() && over->second.artifacts;
    const std::vector<std::string>& globs = own ? *over->second.artifacts : d.artifacts;
    const std::string label = own ? fmt::format("deploy.overrides.{}.artifacts", id) : std::string("deploy.artifacts");
    for (std::size_t j = 0; j < globs.size(); ++j)
      passes(fmt::format("{}[{}]", label, j), label, globs[j],
             refuse_out_of_project(ws, project, glob_fixed_folder(globs[j])));
  }

  for (std::size_t i = 0; i < d.plugins.jars.size(); ++i)
    passes(fmt::format("deploy.plugins.jars[{}]", i), "deploy.plugins.jars", d.plugins.jars[i],
           refuse_out_of_workspace(ws, glob_fixed_folder(d.plugins.jars[i])));

  if (d.plugins.jars.empty()) {
    const std::string dir = d.plugins.dir.value_or("plugins");
    for (const WorkspaceLink& server : servers)
      passes(d.plugins.dir ? "deploy.plugins.dir" : "deploy.plugins", "deploy.plugins.dir", dir,
             refuse_plugins_folder_out(ws, server.folder, dir));
  }
  return out;
}

}  // namespace varu::dev
