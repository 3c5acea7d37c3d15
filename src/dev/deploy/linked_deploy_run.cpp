#include "dev/deploy/linked_deploy_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "dev/manager/linked_projects.h"
#include "dev/manager/registry.h"
#include "dev/workspace/action_runs.h"

namespace varu::dev {

namespace {

constexpr std::size_t kKeptLines = 400;

std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  const auto now = std::chrono::steady_clock::now();
  return now <= start
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// The lines the run showed: the last ones kept, all counted.
class ShownLines {
 public:
  void add(std::span<const std::string_view> lines) {
    std::lock_guard lock(mutex_);
    for (auto line : lines) {
      kept_.emplace_back(line);
      if (kept_.size() > kKeptLines) kept_.pop_front();
    }
    count_ += lines.size();
  }
  std::vector<std::string> kept() const {
    std::lock_guard lock(mutex_);
    return {kept_.begin(), kept_.end()};
  }
  std::uint64_t count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> kept_;
  std::uint64_t count_ = 0;
};

// What the project builds with, when this deploy builds it.
std::optional<std::string> build_command_of(DevManager& manager, const LinkedDeployRun& run) {
  if (!run.build) return std::nullopt;
  auto entry = find_dev_server(manager, run.server_id);
  if (!entry) return std::nullopt;
  const ServerConfig config = (*entry)->config();
  auto it = std::ranges::find_if(config.projects,
                                 [&](const Project& p) { return p.id == run.project_id || p.path == run.project_id; });
  if (it == config.projects.end()) return std::nullopt;
  return it->build_command;
}

std::string workspace_of(DevManager& manager, const std::string& server_id) {
  auto entry = find_dev_server(manager, server_id);
  if (!entry) return {};
  auto link = (*entry)->link();
  return link ? link->workspace_id : std::string();
}

}  // namespace

ActionResult linked_deploy_action_result(const core::Result<DeployResult>& deployed, const std::string& command,
                                         std::vector<std::string> lines, std::uint64_t count, std::uint64_t ms) {
  ActionResult out;
  out.action = "deploy";
  if (!command.empty()) out.argv = {"sh", "-c", command};
  out.cancelled = !deployed && deployed.error().is_cancelled();
  out.ok = deployed && deployed->outcome != DeployOutcome::BuildFailed;
  if (deployed && deployed->build) out.exit_code = deployed->build->exit_code;
  out.ms = ms;
  out.output = std::move(lines);
  out.lines = count;
  return out;
}

core::Result<DeployResult> run_linked_deploy(DevManager& manager, const LinkedDeployRun& run) {
  const std::optional<std::string> command = build_command_of(manager, run);
  const ActionEvent event{
      .run_id = run.run_id,
      .workspace = workspace_of(manager, run.server_id),
      .action = "deploy",
      .phase = ActionPhase::Start,
      .deploy_of = ActionDeployOf{.server_id = run.server_id, .project_id = run.project_id, .trigger = run.trigger}};
  // Listed before its first event, so a cancel sent on seeing it finds the run.
  const RunningActions::Entry listed = manager.running_actions().add(event.run_id);
  std::vector<core::async::CancelToken> stops{listed.token()};
  if (run.cancel) stops.push_back(*run.cancel);
  const core::async::CancelToken stop = core::async::CancelToken::any_of(stops);
  // The start goes out once the deploy has the server's deploy turn; one
  // that must wait for it says first whose turn it waits for.
  bool started = false;
  auto start_run = [&] {
    if (std::exchange(started, true)) return;
    ActionEvent start = event;
    if (command) start.lines = {fmt::format("sh -c {}", *command)};
    manager.publish(std::move(start));
  };
  auto wait_turn = [&](const DeployTurnHolder& holder) {
    ActionEvent waits = event;
    waits.phase = ActionPhase::Output;
    waits.waits_for = holder;
    manager.publish(std::move(waits));
  };
  auto live = std::make_shared<LiveLines>();
  auto shown = std::make_shared<ShownLines>();
  auto relay = relay_action_output(
      event, live, [&manager](DevEvent e) { manager.publish(std::move(e)); }, run.batch);

  const auto start = std::chrono::steady_clock::now();
  auto deployed = deploy_linked_project(manager, run.server_id, run.project_id, run.trigger,
                                        DeployOptions{.build = run.build,
                                                      .cancel = stop,
                                                      .build_lines =
                                                          [&live, &shown](std::span<const std::string_view> lines) {
                                                            live->append(lines);
                                                            shown->add(lines);
                                                          },
                                                      .run_id = run.run_id,
                                                      .waiting = wait_turn,
                                                      .turn_taken = start_run});
  const std::uint64_t ms = ms_since(start);
  finish_action_output(manager, *relay, event, *live);
  ActionEvent end = event;
  end.phase = ActionPhase::End;
  ActionResult result = linked_deploy_action_result(deployed, command.value_or(""), shown->kept(), shown->count(), ms);
  result.workspace = event.workspace;
  end.result = std::move(result);
  manager.publish(std::move(end));
  return deployed;
}

}  // namespace varu::dev
