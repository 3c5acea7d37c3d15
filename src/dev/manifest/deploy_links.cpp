#include "dev/manifest/deploy_links.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "core/command_error.h"
#include "core/util/fs.h"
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

// The jars a project's artifacts and ignore globs take, as the jar walk of
// the deploy reads them: a ".jar" name no ignore glob matches, whose path
// from the project an artifacts glob matches ("*" not crossing "/").
struct JarGlobs {
  std::vector<core::GlobPattern> artifacts;
  std::vector<core::GlobPattern> ignore;

  JarGlobs(std::span<const std::string> artifact_texts, std::span<const std::string> ignore_texts) {
    for (const std::string& text : artifact_texts) {
      if (auto glob = core::GlobPattern::compile(drop_dot_slash(text))) artifacts.push_back(std::move(*glob));
    }
    for (const std::string& text : ignore_texts) {
      if (auto glob = core::GlobPattern::compile(text)) ignore.push_back(std::move(*glob));
    }
  }

  bool takes(const std::string& relative, const std::string& name) const {
    static constexpr core::GlobOptions kPath{.case_sensitive = true, .literal_separator = true};
    if (!name.ends_with(".jar")) return false;
    if (std::ranges::any_of(ignore, [&](const core::GlobPattern& g) { return g.matches(name); })) return false;
    return std::ranges::any_of(artifacts, [&](const core::GlobPattern& g) { return g.matches(relative, kPath); });
  }
};

// The folders the jar walk never enters.
bool walk_skips(const fs::path& name) { return name == "node_modules" || name == ".gradle" || name == ".git"; }

// The walk's depth below the project: files down to five folders below it.
constexpr std::size_t kJarWalkDepth = 6;

// True when `folder` (shown from the project as `shown`) holds, within
// `depth`, a jar the globs take; links inside it aren't followed.
bool holds_taken_jar(const fs::path& folder, const std::string& shown, std::size_t depth, const JarGlobs& globs) {
  if (depth == 0) return false;
  for (const fs::path& entry : core::folder_paths(folder)) {
    const std::string name = core::utf8_lossy(entry.filename().string());
    const std::string relative = shown + "/" + name;
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(entry, ec);
    if (ec) continue;
    if (fs::is_directory(own) && !walk_skips(entry.filename())) {
      if (holds_taken_jar(entry, relative, depth - 1, globs)) return true;
    } else if ((fs::is_regular_file(own) || fs::is_regular_file(fs::status(entry, ec))) &&
               globs.takes(relative, name)) {
      return true;
    }
  }
  return false;
}

// The first linked folder below `folder` (in name order, the walk's
// folders skipped) that leads out of `project` and holds a jar the globs
// take: the jar walk doesn't enter it, so its jars would go unseen.
std::optional<std::string> jar_link_out(const fs::path& project, const fs::path& folder, const std::string& shown,
                                        std::size_t depth, const JarGlobs& globs) {
  if (depth == 0) return std::nullopt;
  std::vector<fs::path> entries = core::folder_paths(folder);
  std::ranges::sort(entries,
                    [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  for (const fs::path& entry : entries) {
    if (walk_skips(entry.filename())) continue;
    const std::string name = core::utf8_lossy(entry.filename().string());
    const std::string relative = shown.empty() ? name : shown + "/" + name;
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(entry, ec);
    if (ec) continue;
    if (fs::is_directory(own)) {
      if (auto found = jar_link_out(project, entry, relative, depth - 1, globs)) return found;
    } else if (fs::is_symlink(own) && fs::is_directory(fs::status(entry, ec)) && !ec) {
      const fs::path resolved = fs::canonical(entry, ec);
      if (!ec && core::path_begins_with(resolved, project)) continue;
      if (holds_taken_jar(entry, relative, depth - 1, globs)) return relative;
    }
  }
  return std::nullopt;
}

}  // namespace

std::span<const std::string> default_artifacts() {
  static const std::vector<std::string> globs{"**/build/libs/*.jar"};
  return globs;
}

std::span<const std::string> default_ignore() {
  static const std::vector<std::string> globs{"*-sources.jar", "*-javadoc.jar", "*-plain.jar"};
  return globs;
}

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

core::Status refuse_jars_behind_link(const fs::path& workspace, const fs::path& project,
                                     std::span<const std::string> artifacts, std::span<const std::string> ignore) {
  const fs::path resolved = core::canonical_or_given(project);
  const auto link = jar_link_out(resolved, project, "", kJarWalkDepth, JarGlobs(artifacts, ignore));
  if (!link) return {};
  return refuse_out_of_project(workspace, project, *link);
}

core::Status refuse_plugins_folder_out(const fs::path& workspace, const fs::path& server, const fs::path& dir) {
  // A server's folder inside the workspace may itself be (or lie behind) a
  // link out: its plugins folder would then be somewhere else entirely.
  if (const fs::path rel = server.lexically_relative(workspace); !rel.empty() && *rel.begin() != "..")
    VARU_TRY_VOID(refuse_out_of_workspace(workspace, rel));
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
    const bool own_ignore = over != d.overrides.end() && over->second.ignore;
    const std::span<const std::string> ignore =
        own_ignore ? std::span<const std::string>(*over->second.ignore)
                   : (d.ignore ? std::span<const std::string>(*d.ignore) : default_ignore());
    for (std::size_t j = 0; j < globs.size(); ++j) {
      const std::string path = fmt::format("{}[{}]", label, j);
      if (passes(path, label, globs[j], refuse_out_of_project(ws, project, glob_fixed_folder(globs[j]))))
        passes(path, label, globs[j], refuse_jars_behind_link(ws, project, std::span(&globs[j], 1), ignore));
    }
    // The default glob sits nowhere in the manifest: its problem goes on
    // the key that would hold it.
    if (globs.empty())
      passes(label, label, default_artifacts().front(),
             refuse_jars_behind_link(ws, project, default_artifacts(), ignore));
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
