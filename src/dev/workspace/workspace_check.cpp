/*
 * Checks a manifest's text in stages, each reached only when the one before found nothing: YAML
 * syntax with positions, validation, links of the deploy, then warnings about the folder.
 * Validation yields one message at a time, so a copy of the document is cut down round by round
 * while the paths already cut are kept to translate later ones back to the text. The position map
 * made first gives each problem its line and column. The caller's value stays whole, since the
 * folder stages read it again.
 */
#include "dev/workspace/workspace_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <variant>

#include "core/command_error.h"
#include "core/util/utf8.h"
#include "dev/manifest/deploy_links.h"
#include "dev/manifest/env_files.h"
#include "dev/manifest/manifest_load.h"
#include "dev/manifest/server_resolution.h"
#include "dev/manifest/share_section.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// The path of the reduced document in the indices of the caller's text:
// each list element taken away earlier moves the later ones back up.
ValuePath in_text_indices(ValuePath path, const std::vector<ValuePath>& removals) {
  // The last removal is undone first, as each was noted in the document it was cut from. With
  // `list[0]` cut twice, a new problem at `list[0]` becomes 1, then 2: the third element of the
  // text.
  for (auto r = removals.rbegin(); r != removals.rend(); ++r) {
    // A removed mapping key moves no neighbour, so only list indices count. `back()` relies on no
    // removal being empty, which the loop of the check ensures.
    const auto* taken = std::get_if<std::size_t>(&r->back());
    if (taken == nullptr || path.size() < r->size()) continue;
    if (!std::equal(r->begin(), r->end() - 1, path.begin())) continue;
    auto& at = path[r->size() - 1];
    if (auto* index = std::get_if<std::size_t>(&at); index && *index >= *taken) ++*index;
  }
  return path;
}

// True when one path is the other or lies above it; an empty path, the whole document, overlaps
// everything.
bool overlaps(const ValuePath& a, const ValuePath& b) {
  const std::size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

void push_check_problem(const PositionMap& map, std::vector<CheckProblem>& list, std::optional<std::string> path,
                        std::string message) {
  auto [line, column] = position_for_path(map, path ? *path : std::string());
  list.push_back(CheckProblem{.line = line, .column = column, .path = std::move(path), .message = std::move(message)});
}

// Problems without a line go last. On one line, those without a column come before those with one,
// and equal places keep the order they were found in.
void sort_problems(std::vector<CheckProblem>& problems) {
  std::stable_sort(problems.begin(), problems.end(), [](const CheckProblem& a, const CheckProblem& b) {
    const auto key = [](const CheckProblem& p) {
      return std::make_tuple(p.line == 0, p.line, p.column.has_value(), p.column.value_or(0));
    };
    return key(a) < key(b);
  });
}

CheckReport failed(std::vector<CheckProblem> problems) {
  CheckReport r;
  r.problems = std::move(problems);
  return r;
}

void folder_warnings(const PositionMap& map, const YamlValue& document, const LoadedWorkspace& loaded,
                     const std::vector<WorkspaceLink>& servers, const std::string& root_text, CheckReport& report) {
  const WorkspaceManifest& m = loaded.manifest;
  const fs::path root(root_text);
  // With no server found every name would be unknown, so the checks against this set are skipped
  // and the one warning about `servers` stands for them.
  std::set<std::string> found;
  for (const auto& s : servers) found.insert(s.server_id);
  auto& w = report.warnings;
  const auto warn = [&](std::string path, std::string message) {
    push_check_problem(map, w, std::move(path), std::move(message));
  };
  // The file tests take this error code so that an unreadable path counts as missing instead of
  // throwing.
  std::error_code ec;
  if (servers.empty())
    warn("servers", fmt::format("no server found in {}: servers.discover and servers.list match no folder", root_text));
  for (std::size_t i = 0; i < m.servers.list.size(); ++i) {
    const auto& entry = m.servers.list[i];
    if (!fs::is_directory(root / entry.path, ec))
      warn(fmt::format("servers.list[{}].path", i), fmt::format("{} isn't a folder", entry.path));
  }
  if (!servers.empty()) {
    for (const auto& [name, profile] : m.profiles) {
      // A profile may be written as a bare list or as a mapping with `servers`; the loaded profile
      // no longer tells which, so the document is asked, or the path would point at a key that
      // isn't in the text.
      const YamlValue* written = node_at(document, {std::string("profiles"), name});
      const bool as_list = written != nullptr && written->is_array();
      for (std::size_t j = 0; j < profile.servers.size(); ++j) {
        const std::string& id = profile.servers[j];
        if (found.contains(id)) continue;
        warn(as_list ? fmt::format("profiles.{}[{}]", name, j) : fmt::format("profiles.{}.servers[{}]", name, j),
             fmt::format("the profile {} names {}, which isn't one of the servers found", name, id));
      }
    }
    for (const auto& [key, override_settings] : m.overrides)
      if (!found.contains(key)) warn(fmt::format("overrides.{}", key), fmt::format("{} isn't one of the servers found", key));
    if (m.join && m.join->via && !found.contains(*m.join->via))
      warn("join.via", fmt::format("{} isn't one of the servers found", *m.join->via));
  }
  if (m.clients) {
    for (std::size_t i = 0; i < m.clients->mods.size(); ++i) {
      const auto& mod = m.clients->mods[i];
      if (mod.kind != ClientModSpec::Kind::Path) continue;
      std::string tested = mod.value;
      // The part before `{mc}` is cut back to its folder, as the version isn't known here:
      // `mods/{mc}/x.jar` tests `mods`, and `{mc}.jar` tests the root itself.
      if (const auto mc = tested.find("{mc}"); mc != std::string::npos) {
        tested.resize(mc);
        const auto slash = tested.rfind('/');
        tested.resize(slash == std::string::npos ? 0 : slash);
      }
      const fs::path at = tested.empty() ? root : root / tested;
      if (!fs::exists(at, ec))
        warn(fmt::format("clients.mods[{}]", i),
             fmt::format("{} isn't there: this workspace's test clients won't start without it",
                         core::utf8_lossy(at.native())));
    }
  }
  if (m.share) {
    const std::string var = share_token_env_name(*m.share);
    const bool declared = std::any_of(m.settings.begin(), m.settings.end(),
                                      [&](const SettingSpec& s) { return s.key == var; });
    const auto env = read_env_files(root, m.env_files);
    // A value of blanks alone counts as not set. A declared setting is enough to stay quiet, even
    // while it has no value.
    const auto value = env.find(var);
    const bool set = value != env.end() && !core::trim_unicode(value->second).empty();
    if (!declared && !set) {
      std::string files;
      for (const auto& f : m.env_files) files += (files.empty() ? "" : ", ") + f;
      if (files.empty()) files = "no env file (env_files)";
      warn(m.share->token_env ? "share.token_env" : "share.relay",
           fmt::format("{} isn't set in {}: sharing needs the relay's token there", var, files));
    }
  }
}

}  // namespace

CheckReport run_workspace_check(std::string_view text, const std::optional<std::string>& root) {
  PositionMap map;
  if (auto fault = read_positions(text, map))
    return failed({CheckProblem{
        .line = fault->line,
        .column = fault->column,
        .message = fault->syntax ? fmt::format("not valid YAML: {}", fault->problem) : std::move(fault->problem)}});

  auto value = read_yaml_value(text, kManifestFile);
  if (!value) return failed({CheckProblem{.message = clean_check_message(core::error_user_message(value.error()))}});

  const fs::path name = root ? fs::path(*root) : fs::path("workspace");
  // Validation works on this copy, which loses a part each round.
  YamlValue document = *value;
  std::vector<CheckProblem> problems;
  std::vector<ValuePath> reported;  // in the text's indices
  std::vector<ValuePath> removals;  // each in the document it was taken from
  while (auto message = validation_message(name, document)) {
    const ValuePath path = locate_problem(name, document, *message);
    const ValuePath in_text = in_text_indices(path, removals);
    ValuePath take;
    // A problem under or above a reported place is what the cut left behind. With
    // `run.start[0][0]` reported and cut, the empty list at `run.start[0]` fails next, so
    // `run.start` goes instead, without a second report.
    if (std::any_of(reported.begin(), reported.end(), [&](const ValuePath& r) { return overlaps(r, in_text); })) {
      if (path.size() < 2) break;
      take.assign(path.begin(), path.end() - 1);
    } else {
      const std::string where = path_text(in_text);
      push_check_problem(map, problems, where.empty() ? std::nullopt : std::optional<std::string>(where), *message);
      reported.push_back(in_text);
      // An empty path means the document as a whole, which leaves nothing to cut.
      if (path.empty() || problems.size() == kMaxCheckProblems) break;
      take = path;
    }
    // Each round must make the document smaller; going on after a failed removal would meet the
    // same problem for ever.
    if (!remove_entry(document, take)) break;
    removals.push_back(std::move(take));
  }
  if (!problems.empty()) {
    sort_problems(problems);
    return failed(std::move(problems));
  }

  CheckReport report;
  report.ok = true;
  std::error_code ec;
  // Without a folder to look in, a valid text is the whole answer: no servers and no warnings.
  if (!root || !fs::is_directory(*root, ec)) return report;
  auto loaded = validate_manifest(*root, *value);
  if (!loaded) return report;  // validated above
  auto servers = check_workspace(*loaded);
  if (!servers) {
    std::vector<CheckProblem> one;
    push_check_problem(map, one, "servers", clean_check_message(core::error_user_message(servers.error())));
    return failed(std::move(one));
  }
  // A path of the deploy through a link out of where it may go (the
  // repository may carry the link) is a problem, not a warning: the deploy
  // refuses it.
  if (const auto links = deploy_link_problems(*loaded, *servers); !links.empty()) {
    std::vector<CheckProblem> found;
    for (const DeployLinkProblem& link : links) push_check_problem(map, found, link.path, link.message);
    sort_problems(found);
    return failed(std::move(found));
  }
  folder_warnings(map, *value, *loaded, *servers, *root, report);
  for (const auto& s : *servers) report.servers.push_back(s.server_id);
  return report;
}

// Writes a whole list under `key`. An absent column or path is left out, but the line is written
// even when it is 0.
void write_check_problem(nlohmann::ordered_json& out, std::string_view key, const std::vector<CheckProblem>& problems) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : problems) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    if (p.column) o["column"] = *p.column;
    o["line"] = p.line;
    o["message"] = p.message;
    if (p.path) o["path"] = *p.path;
    list.push_back(std::move(o));
  }
  out[std::string(key)] = std::move(list);
}

nlohmann::ordered_json check_report_json(const CheckReport& report) {
  nlohmann::ordered_json out{{"ok", report.ok}};
  write_check_problem(out, "problems", report.problems);
  out["servers"] = report.servers;
  write_check_problem(out, "warnings", report.warnings);
  return out;
}

}  // namespace varu::dev
