/*
 * Turns a workspace's manifest into a sorted list of server links. check_workspace() first
 * collects one folder per id, from the `discover` globs and then from the `list` entries, which
 * take precedence. For each id that is neither excluded nor invalid it calls
 * merged_server_settings(), fills in defaults, and settles the group before the display name,
 * which may contain it. Variants are chosen by condition_holds(), which looks at the server's id
 * and folder on disk, so results depend on the files present at the time of the call.
 */
#include "dev/manifest/server_resolution.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "core/util/fs.h"
#include "core/util/glob.h"
#include "core/util/utf8.h"
#include "dev/manifest/manifest_load.h"
#include "dev/manifest/manifest_rules.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// listed points into the manifest's own list and is null for a discovered folder; it must not
// outlive the workspace passed to check_workspace().
struct Found {
  fs::path folder;
  const ListedServer* listed = nullptr;
};

// The plain last name of a path; empty for "/", "." and "..".
std::string last_name(const fs::path& path) {
  fs::path p = path;
  // A trailing slash leaves the filename empty, so "dev/a/" steps up to "dev/a" and gives "a". The
  // root is its own parent and is left alone.
  if (p.filename().empty() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  const fs::path last = p.filename();
  if (last.empty() || last == "." || last == "..") return {};
  return core::utf8_lossy(last.native());
}

template <class T>
void take(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

// A set value replaces the lower layer's as a whole, so a `start` list is never appended to. Only
// `env` is merged key by key. `when` isn't carried over, as it only serves to choose a variant.
void layer(ServerSettings& into, const ServerSettings& from) {
  take(into.name, from.name);
  take(into.group, from.group);
  take(into.kind, from.kind);
  take(into.start, from.start);
  for (const auto& [k, v] : from.env) into.env[k] = v;
  take(into.ready, from.ready);
  take(into.stop, from.stop);
  take(into.stop_timeout_s, from.stop_timeout_s);
  take(into.ready_timeout_s, from.ready_timeout_s);
  take(into.memory_mb, from.memory_mb);
  take(into.process, from.process);
  take(into.order, from.order);
  take(into.requires_, from.requires_);
  take(into.snapshots, from.snapshots);
  take(into.java, from.java);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains the placeholder
  // isn't expanded again. The placeholder must not be empty, or the search would match at every
  // position without end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool regular_file(const fs::path& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts, while a folder or a missing
  // path doesn't.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Both keys must hold when both are set, and a condition with neither holds for every server.
bool condition_holds(const Condition& when, const std::string& id, const fs::path& folder) {
  if (when.file) {
    auto path = core::checked_relative_path(folder, *when.file);
    std::error_code ec;
    // Anything that exists meets the condition, a folder included. A path that is refused or can't
    // be examined counts as not met rather than as an error.
    if (!path || !fs::exists(*path, ec)) return false;
  }
  if (when.id) {
    re2::RE2 re(*when.id, re2::RE2::Quiet);
    // The match is unanchored: "lobby" also matches "net-lobby" unless the expression has ^ and $.
    // One that doesn't compile matches nothing.
    if (!re.ok() || !re2::RE2::PartialMatch(id, re)) return false;
  }
  return true;
}

ServerSettings merged_server_settings(const WorkspaceManifest& m, const std::string& id, const fs::path& folder) {
  ServerSettings out;
  if (m.run) layer(out, *m.run);
  for (const auto& variant : m.variants) {
    // A variant without `when` is never applied, and the search stops at the first match, so the
    // order in the manifest decides.
    if (variant.when && condition_holds(*variant.when, id, folder)) {
      layer(out, variant);
      break;
    }
  }
  if (auto it = m.overrides.find(id); it != m.overrides.end()) layer(out, it->second);
  return out;
}

core::Result<std::vector<WorkspaceLink>> check_workspace(const LoadedWorkspace& workspace) {
  const WorkspaceManifest& m = workspace.manifest;
  const ServersSpec& spec = m.servers;
  std::optional<re2::RE2> group_re;
  if (spec.group) {
    // Built in place because RE2 objects can't be copied. This comes before the folders are
    // searched, so a bad expression fails even when there are no servers.
    group_re.emplace(*spec.group, re2::RE2::Quiet);
    if (!group_re->ok()) return std::unexpected(manifest_invalid(fmt::format("servers.group: {}", group_re->error())));
  }
  std::map<std::string, Found> found;
  // The folder is joined with a glob below, so special characters in its own path have to be
  // escaped to stand for themselves.
  const std::string root = core::glob_escape(workspace.folder.string());
  std::error_code ec;
  const fs::path self = fs::weakly_canonical(workspace.folder, ec);
  for (const auto& written : spec.discover) {
    std::string_view glob = written;
    while (glob.starts_with("./")) glob.remove_prefix(2);
    // Compiled alone first, so that a fault's position is one in the glob
    // as written.
    if (auto compiled = core::GlobPattern::compile(glob); !compiled)
      return std::unexpected(manifest_invalid(fmt::format("servers.discover \"{}\": {}", written, compiled.error())));
    auto matches = core::expand_glob(root + "/" + std::string(glob));
    if (!matches)
      return std::unexpected(manifest_invalid(fmt::format("servers.discover \"{}\": {}", written, matches.error())));
    for (const auto& match : *matches) {
      std::error_code type_ec;
      // A matched file stands for the folder that holds it: "dev/b.txt" gives "dev".
      const fs::path folder = fs::is_directory(match, type_ec) ? match : match.parent_path();
      std::error_code same_ec;
      if (fs::weakly_canonical(folder, same_ec) == self) continue;
      const std::string id = last_name(folder);
      // An id keeps the first folder found for it; later folders with the same last name are
      // passed over.
      if (id.empty() || found.contains(id)) continue;
      found.emplace(id, Found{folder});
    }
  }
  for (const auto& listed : spec.list) {
    // An absolute path replaces the workspace folder when joined, so a listed server may lie
    // outside the workspace.
    const fs::path folder = workspace.folder / listed.path;
    const std::string id = listed.id ? *listed.id : last_name(folder);
    // Assignment, unlike the emplace above, lets a listed entry replace a discovered folder or an
    // earlier entry with the same id.
    found[id] = Found{folder, &listed};
  }
  std::vector<WorkspaceLink> out;
  for (const auto& [id, f] : found) {
    if (std::find(spec.exclude.begin(), spec.exclude.end(), id) != spec.exclude.end()) continue;
    if (!valid_manifest_name(id)) continue;
    ServerSettings s = merged_server_settings(m, id, f.folder);
    WorkspaceLink link{.workspace_id = workspace.id, .server_id = id, .folder = f.folder};
    // The kind has to be known before the stop command, whose default depends on it.
    link.kind = s.kind.value_or(regular_file(f.folder / "velocity.toml") ? ServerKind::Velocity : ServerKind::Paper);
    link.stop = s.stop.value_or(link.kind == ServerKind::Velocity ? "shutdown" : "stop");
    // Capped before narrowing: 4294967296 would otherwise wrap to 0.
    link.stop_timeout_s =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(s.stop_timeout_s.value_or(60), UINT32_MAX));
    link.ready_timeout_s = s.ready_timeout_s.value_or(300);
    link.ready = s.ready.value_or(std::string(kDefaultReadyPattern));
    link.process_name = s.process.value_or("java");
    link.start = s.start.value_or(std::vector<std::string>{"./start.sh"});
    link.env = s.env;
    link.java = s.java;
    link.memory_mb = s.memory_mb;
    link.order = s.order.value_or(0);
    link.required = s.requires_.value_or(std::vector<std::string>{});
    link.snapshots = s.snapshots.value_or(false);
    link.log_hide = m.logs ? m.logs->hide : std::vector<std::string>{};
    link.log_keep_files = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(m.logs && m.logs->keep_files ? *m.logs->keep_files : 20, UINT32_MAX));
    link.log_keep_days = m.logs && m.logs->keep_days ? *m.logs->keep_days : 7;
    // The group comes from the merged settings, else the listed entry, else the first capture of
    // `servers.group`, else the default below. "^([a-z]+)-" gives "net" for "net-lobby".
    if (s.group) {
      link.group = s.group;
    } else if (f.listed && f.listed->group) {
      link.group = f.listed->group;
    } else if (group_re) {
      re2::StringPiece piece;
      // data() is null when the capture took no part in the match, as with "a|(b)" on "a". An
      // empty capture does count as a group and keeps the default away.
      if (group_re->NumberOfCapturingGroups() >= 1 && re2::RE2::PartialMatch(id, *group_re, &piece) && piece.data())
        link.group = std::string(piece);
    }
    if (!link.group && spec.default_group) link.group = spec.default_group;
    // Names from the settings or the listed entry are used as written; placeholders are replaced
    // only in `servers.name`.
    if (s.name) {
      link.name = *s.name;
    } else if (f.listed && f.listed->name) {
      link.name = *f.listed->name;
    } else {
      link.name = replace_all(replace_all(spec.name.value_or("{id}"), "{id}", id), "{group}", link.group.value_or(""));
    }
    out.push_back(std::move(link));
  }
  std::stable_sort(out.begin(), out.end(), [](const WorkspaceLink& a, const WorkspaceLink& b) {
    return a.order != b.order ? a.order < b.order : a.server_id < b.server_id;
  });
  return out;
}

}  // namespace varu::dev
