// The pieces of a workspace deploy run: its one record (also the host's
// answer) with the writers of its parts, the run's lines (the live list the
// relay publishes from, then the run's own), the command line that stands
// for a deploy and the action record it ends with, the workspace's servers
// in start order, paths shown relative to the workspace, the folder shown
// for a project's jars, the address the player's game last connected to,
// the launcher's data folder and the report of log problems.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dev/deploy/deploy_request.h"
#include "dev/manager/dev_event.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"
#include "dev/workspace/action_runs.h"
#include "dev/workspace/workspace_merge.h"

namespace varu::dev {

// One jar a deploy put in place of another.
struct PluginRename {
  std::string plugin;
  std::string from;  // the built jar
  std::string to;    // the destination
  bool operator==(const PluginRename&) const = default;
};
// {plugin, from, to}.
nlohmann::ordered_json write_plugin_rename(const PluginRename& rename);

// One launcher instance a deploy put a client-side jar into.
struct ClientDeploy {
  std::string instance;
  std::string jar;
  bool running = false;
  bool relaunched = false;
  bool operator==(const ClientDeploy&) const = default;
};
using RelaunchResult = ClientDeploy;
// {instance, jar, running, relaunched}.
nlohmann::ordered_json write_relaunch_result(const ClientDeploy& client);

// The record of one workspace deploy.
struct WorkspaceDeployResult {
  std::string workspace;
  std::string project;
  bool ok = false;
  std::optional<std::string> error;
  bool plugin_errors = false;
  bool dry_run = false;
  std::vector<PluginRename> replaced;
  std::vector<StepIssue> servers;
  std::optional<ClientDeploy> client;
  std::vector<ClientDeploy> clients;
  std::vector<std::string> lines;
  // Every line the run showed: its own and its build's (not part of the
  // deploy's record; its action record counts them).
  std::uint64_t shown_lines = 0;
  std::uint64_t ms = 0;
  // Stopped by a cancel of its run or by its caller going away (not part of
  // the deploy's record; its action record says it).
  bool cancelled = false;
};
// {workspace, project, ok, error?, pluginErrors, dryRun, replaced, servers,
// client?, clients, lines, ms}.
nlohmann::ordered_json write_workspace_deploy_result(const WorkspaceDeployResult& result);

// The lines of a run: each goes to the live list (under its lock, for the
// append only) and then to the run's own lines.
class DeployLines {
 public:
  explicit DeployLines(std::shared_ptr<LiveLines> live = std::make_shared<LiveLines>()) : live_(std::move(live)) {}
  const std::shared_ptr<LiveLines>& live() const { return live_; }
  const std::vector<std::string>& own() const { return own_; }
  std::vector<std::string> take_own() { return std::move(own_); }
  void push(std::string line);
  // A program's lines for the live list alone (the run's own lines keep
  // only the ones that explain a failure).
  void stream(std::span<const std::string_view> lines);
  // A line for the run's own lines alone (one the live list had already).
  void keep(std::string line) { own_.push_back(std::move(line)); }
  // Every line the live list got.
  std::uint64_t shown() const { return shown_; }

 private:
  std::shared_ptr<LiveLines> live_;
  std::vector<std::string> own_;
  std::uint64_t shown_ = 0;
};

// The line as it stands.
void push_deploy_line(DeployLines& lines, std::string line);
// The message as a step line: "- {}".
void push_step_line(DeployLines& lines, std::string_view message);

// "varu dev deploy {project}", then "--{mode}", "--instance {id}",
// "--relaunch", "--dry-run" as the request has them.
std::vector<std::string> deploy_cli_argv(const DeployRequest& request);

// The deploy as an action record: ok (and exit code 0) only when the run
// was ok without plugin errors, cancelled (with no exit code) when it was
// stopped, the last 400 lines, the count of every line it showed (its
// build's too), and the deploy's record without its lines.
ActionResult deploy_action_result(const WorkspaceDeployResult& result, std::vector<std::string> argv);

// The registered servers of the workspace, by start order, then id.
struct DeployServer {
  std::shared_ptr<ServerEntry> entry;
  WorkspaceLink link;
};
std::vector<DeployServer> workspace_servers(const DevManager& manager, std::string_view workspace_id);

// The path relative to the base when it lies inside it, else relative to
// the base's parent when inside that, else unchanged.
std::string display_relative_path(const std::filesystem::path& path, const std::filesystem::path& base);

// Where a project's jars are looked for, as shown: the first artifacts glob
// ("**/build/libs/*.jar" without one), its leading "**" parts dropped;
// "the project" when nothing remains.
std::string default_jar_glob(std::span<const std::string> artifacts);

// "{host}:{port}" of the last line reading "Connecting to {host}, {port}".
std::optional<std::string> last_server_address(std::string_view log);

// The parent of the dev home (the dev home itself at the root).
std::filesystem::path launcher_data_folder(const DevManager& manager);

// The log's lines about the plugins, as they are, then (when the log has
// ERROR lines) the count of them; a line about a plugin sets plugin errors.
void report_log_problems(std::string_view log, std::span<const std::string> names, WorkspaceDeployResult& result,
                         DeployLines& lines);

}  // namespace varu::dev
