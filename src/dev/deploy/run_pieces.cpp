/*
 * Shapes what a deploy run shows and leaves behind. Messages pass through DeployLines, which feeds
 * the live list and the run's own lines, and the finished result becomes JSON and then an action
 * record that embeds that JSON. The other functions are small lookups over servers, paths and log
 * text that the steps of a deploy share. The path and log helpers work on the values given to them
 * and read no files.
 */
#include "dev/deploy/run_pieces.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/util/utf8.h"
#include "dev/deploy/plugin_folders.h"
#include "dev/manager/registry.h"
#include "dev/records/jar_descriptors.h"

namespace varu::dev {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::size_t kActionOutputLines = 400;

// The rest of `path` after `base` when it begins with base's components.
std::optional<fs::path> inside(const fs::path& path, const fs::path& base) {
  // Compares whole components, so "/w/repo2/a" isn't inside "/w/repo". The check is on the text
  // alone: links and ".." are not resolved.
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b) {
    // A base written with a trailing slash, such as "/w/", ends in an empty component that no
    // component of the path would equal.
    if (b->empty()) continue;
    if (p == path.end() || *p != *b) return std::nullopt;
    ++p;
  }
  // Equal paths leave this empty, which is still a result and differs from the nullopt of a path
  // outside the base.
  fs::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

}  // namespace

ordered_json write_plugin_rename(const PluginRename& rename) {
  return ordered_json{{"plugin", rename.plugin}, {"from", rename.from}, {"to", rename.to}};
}

ordered_json write_relaunch_result(const ClientDeploy& client) {
  return ordered_json{{"instance", client.instance},
                      {"jar", client.jar},
                      {"running", client.running},
                      {"relaunched", client.relaunched}};
}

ordered_json write_workspace_deploy_result(const WorkspaceDeployResult& result) {
  // An ordered_json keeps the order of insertion, so the order of these statements is the order of
  // the keys in the output.
  ordered_json out;
  out["workspace"] = result.workspace;
  out["project"] = result.project;
  out["ok"] = result.ok;
  // An unset error or client leaves its key out, while the lists are written even when empty.
  if (result.error) out["error"] = *result.error;
  out["pluginErrors"] = result.plugin_errors;
  out["dryRun"] = result.dry_run;
  // Set to an array up front, since a key that is only pushed to would be missing when the list is
  // empty.
  out["replaced"] = ordered_json::array();
  for (const auto& r : result.replaced) out["replaced"].push_back(write_plugin_rename(r));
  out["servers"] = ordered_json::array();
  for (const auto& s : result.servers) out["servers"].push_back(write_step_issue(s));
  if (result.client) out["client"] = write_relaunch_result(*result.client);
  out["clients"] = ordered_json::array();
  for (const auto& c : result.clients) out["clients"].push_back(write_relaunch_result(c));
  out["lines"] = result.lines;
  out["ms"] = result.ms;
  return out;
}

void DeployLines::push(std::string line) {
  // The live list goes first because the next step moves the line away.
  live_->with([&](OutputLines& live) { live.push(line); });
  own_.push_back(std::move(line));
  ++shown_;
}

void DeployLines::stream(std::span<const std::string_view> lines) {
  live_->append(lines);
  // Counted here although the run's own lines don't get them, so shown() can exceed the size of
  // own(). keep() doesn't count, as its line was counted when it was streamed.
  shown_ += lines.size();
}

void push_deploy_line(DeployLines& lines, std::string line) { lines.push(std::move(line)); }

void push_step_line(DeployLines& lines, std::string_view message) { lines.push(fmt::format("- {}", message)); }

std::vector<std::string> deploy_cli_argv(const DeployRequest& request) {
  std::vector<std::string> argv{"varu", "dev", "deploy", request.project};
  if (request.mode) argv.push_back(fmt::format("--{}", deploy_mode_name(*request.mode)));
  if (request.instance) {
    argv.emplace_back("--instance");
    argv.push_back(*request.instance);
  }
  if (request.relaunch) argv.emplace_back("--relaunch");
  if (request.dry_run) argv.emplace_back("--dry-run");
  return argv;
}

ActionResult deploy_action_result(const WorkspaceDeployResult& result, std::vector<std::string> argv) {
  ActionResult out;
  out.workspace = result.workspace;
  out.action = "deploy";
  out.argv = std::move(argv);
  // Problems found in the logs fail the action record even though the run itself stays ok.
  out.ok = result.ok && !result.plugin_errors;
  // A stopped run didn't exit: it ran for a while.
  if (!result.cancelled) out.exit_code = out.ok ? 0 : 1;
  out.timed_out = false;
  out.cancelled = result.cancelled;
  out.ms = result.ms;
  const std::size_t n = result.lines.size();
  // With 1000 lines this is 600, so the last 400 are kept. The comparison also guards the unsigned
  // subtraction, which would wrap for a shorter run.
  const std::size_t from = n > kActionOutputLines ? n - kActionOutputLines : 0;
  out.output.assign(result.lines.begin() + static_cast<std::ptrdiff_t>(from), result.lines.end());
  // The larger of the two, so a result whose `shown_lines` was never set still counts the lines it
  // holds.
  out.lines = std::max<std::uint64_t>(n, result.shown_lines);
  out.deploy = write_workspace_deploy_result(result);
  // The tail is already in `output`, so the embedded record doesn't carry the lines a second time.
  out.deploy->erase("lines");
  return out;
}

std::vector<DeployServer> workspace_servers(const DevManager& manager, std::string_view workspace_id) {
  std::vector<DeployServer> out;
  for (auto& entry : server_handles(manager)) {
    // The link is read once and kept beside its server, so the filter and the sort work on the
    // same values.
    auto link = entry->link();
    if (!link || link->workspace_id != workspace_id) continue;
    out.push_back({std::move(entry), std::move(*link)});
  }
  // Servers with the same start order are sorted by id, so the result doesn't depend on the order
  // of the registry.
  std::ranges::stable_sort(out, [](const DeployServer& a, const DeployServer& b) {
    if (a.link.order != b.link.order) return a.link.order < b.link.order;
    return a.entry->id < b.entry->id;
  });
  return out;
}

std::string display_relative_path(const fs::path& path, const fs::path& base) {
  // For the base "/w/repo", "/w/repo/a.jar" shows as "a.jar". "/w/servers/x.jar" fails here but
  // lies inside the parent "/w", so it shows as "servers/x.jar".
  if (auto rest = inside(path, base)) return core::utf8_lossy(rest->generic_string());
  // The root counts as no parent: everything lies inside it.
  if (const fs::path parent = base.parent_path(); parent.has_relative_path()) {
    if (auto rest = inside(path, parent)) return core::utf8_lossy(rest->generic_string());
  }
  return core::utf8_lossy(path.string());
}

std::string default_jar_glob(std::span<const std::string> artifacts) {
  std::string_view glob = artifacts.empty() ? std::string_view("**/build/libs/*.jar") : std::string_view(artifacts.front());
  while (glob.starts_with("./")) glob.remove_prefix(2);
  while (glob == "**" || glob.starts_with("**/")) glob.remove_prefix(glob.size() == 2 ? 2 : 3);
  return glob.empty() ? std::string("the project") : std::string(glob);
}

std::optional<std::string> last_server_address(std::string_view log) {
  static const re2::RE2 kConnect(R"(Connecting to ([^,\s]+), ([0-9]+))");
  if (log.ends_with('\n')) log.remove_suffix(1);
  if (log.ends_with('\r')) log.remove_suffix(1);
  // Walks from the end of the log upwards, so the first match is the latest connection and older
  // lines need no look.
  while (true) {
    const auto nl = log.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? log : log.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string host, port;
    if (re2::RE2::PartialMatch(line, kConnect, &host, &port)) return fmt::format("{}:{}", host, port);
    // Tested only after the match, so the first line of the log gets its try before the search
    // gives up.
    if (nl == std::string_view::npos) return std::nullopt;
    log = log.substr(0, nl);
  }
}

fs::path launcher_data_folder(const DevManager& manager) {
  const fs::path& home = manager.dev_home();
  // The parent of "/" is "/" itself, which the second test catches; a bare relative name has no
  // parent, which the first one does. Both give back the home.
  return home.has_parent_path() && home.parent_path() != home ? home.parent_path() : home;
}

void report_log_problems(std::string_view log, std::span<const std::string> names, WorkspaceDeployResult& result,
                         DeployLines& lines) {
  const LogProblems found = log_problems(log, names);
  for (const std::string& line : found.lines) push_deploy_line(lines, line);
  if (!found.lines.empty()) result.plugin_errors = true;
  // The flag above doesn't depend on this count: a WARN line about a plugin sets it with no ERROR
  // line present, and ERROR lines about other things are counted without setting it.
  if (found.errors == 0) return;
  push_step_line(lines, fmt::format("{} ERROR line(s) in the log in all, {} {}", found.errors,
                                    found.lines.empty() ? "none about" : "the ones above about",
                                    fmt::join(names, " ")));
}

}  // namespace varu::dev
