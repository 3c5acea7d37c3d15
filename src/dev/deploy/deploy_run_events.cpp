/*
 * Shows a linked project's deploy as a run of action events: a start, output while it goes on, and
 * an end with the result. The callbacks from options() feed each build line to two places, the
 * live relay and the kept lines that go into the result. turn_taken() publishes the start and sets
 * the clock, and end() closes the relay before it publishes the end. Two of the callbacks hold
 * `this`, so the object must outlive the deploy that uses them.
 */
#include "dev/deploy/deploy_run_events.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>

#include "dev/manager/registry.h"
#include "dev/workspace/action_runs.h"

namespace varu::dev {

namespace {

using core::async::Clock;

// Bounds the memory of a long build. After 450 lines the last 400 are kept, while the count says
// 450.
constexpr std::size_t kKeptLines = 400;

// Gives 0 when no time has passed, so a negative difference can't turn into a huge unsigned
// number.
std::uint64_t ms_since(Clock::time_point start) {
  const auto now = Clock::now();
  return now <= start
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// What the project builds with, when this deploy builds it.
std::optional<std::string> build_command_of(DevManager& manager, const LinkedDeployRun& run) {
  // No command comes back when the deploy doesn't build, or when the server or project isn't
  // found; the start event then carries no lines.
  if (!run.build) return std::nullopt;
  auto entry = find_dev_server(manager, run.server_id);
  if (!entry) return std::nullopt;
  const ServerConfig config = (*entry)->config();
  // A run may name its project by id or by path, and the first match in the configuration wins.
  auto it = std::ranges::find_if(config.projects,
                                 [&](const Project& p) { return p.id == run.project_id || p.path == run.project_id; });
  if (it == config.projects.end()) return std::nullopt;
  return it->build_command;
}

// An empty name stands for an unknown server as well as for one without a workspace link.
std::string workspace_of(DevManager& manager, const std::string& server_id) {
  auto entry = find_dev_server(manager, server_id);
  if (!entry) return {};
  auto link = (*entry)->link();
  return link ? link->workspace_id : std::string();
}

// The deploy can be stopped through the list of running actions or by the caller's own token,
// whichever fires first.
core::async::CancelToken stop_of(const RunningActions::Entry& listed, const LinkedDeployRun& run) {
  std::vector<core::async::CancelToken> stops{listed.token()};
  if (run.cancel) stops.push_back(*run.cancel);
  return core::async::CancelToken::any_of(stops);
}

}  // namespace

// The lines the run showed: the last ones kept, all counted.
class LinkedDeployEvents::ShownLines {
 public:
  // The whole batch goes in under one lock, so a reader never sees half of it, and the count
  // includes lines that have already been dropped.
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

// A failed build still arrives as a value, so `ok` has to look at the outcome too. `cancelled`
// comes only from an error, and the exit code is set only when there is a build record.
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

// Members are initialised in the order the header declares them, whatever the order here. Since
// command_, event_ and stop_ read run_, and relay_ reads event_ and live_, moving a declaration
// can make one read a member that isn't set yet.
LinkedDeployEvents::LinkedDeployEvents(DevManager& manager, LinkedDeployRun run)
    : manager_(manager),
      run_(std::move(run)),
      command_(build_command_of(manager, run_)),
      event_{.run_id = run_.run_id,
             .workspace = workspace_of(manager, run_.server_id),
             .action = "deploy",
             .phase = ActionPhase::Start,
             .deploy_of =
                 ActionDeployOf{.server_id = run_.server_id, .project_id = run_.project_id, .trigger = run_.trigger}},
      listed_(manager.running_actions().add(run_.run_id)),
      stop_(stop_of(listed_, run_)),
      live_(std::make_shared<LiveLines>()),
      shown_(std::make_shared<ShownLines>()),
      relay_(relay_action_output(
          event_, live_, [&manager](DevEvent e) { manager.publish(std::move(e)); }, run_.batch)) {}

LinkedDeployEvents::~LinkedDeployEvents() = default;

// The line callback shares ownership of both buffers, while `waiting` and `turn_taken` use this
// object itself.
DeployOptions LinkedDeployEvents::options() {
  return DeployOptions{.build = run_.build,
                       .cancel = stop_,
                       .build_lines =
                           [live = live_, shown = shown_](std::span<const std::string_view> lines) {
                             live->append(lines);
                             shown->add(lines);
                           },
                       .run_id = run_.run_id,
                       .waiting =
                           [this](const DeployTurnHolder& holder) {
                             // Works on a copy, so event_ stays a clean start event for the other
                             // phases.
                             ActionEvent waits = event_;
                             waits.phase = ActionPhase::Output;
                             waits.waits_for = holder;
                             manager_.publish(std::move(waits));
                           },
                       .turn_taken = [this] { turn_taken(); },
                       .trust_folder = run_.trust_folder};
}

void LinkedDeployEvents::turn_taken() {
  // Only the first call counts: a second start event would be published otherwise, and the clock
  // set back.
  if (own_start_) return;
  own_start_ = Clock::now();
  ActionEvent start = event_;
  if (command_) start.lines = {fmt::format("sh -c {}", *command_)};
  manager_.publish(std::move(start));
}

void LinkedDeployEvents::end(const core::Result<DeployResult>& deployed) {
  // The time runs from the turn, not from the wait for it. A deploy that ends without getting its
  // turn reports 0 and has an end event but no start.
  const std::uint64_t ms = own_start_ ? ms_since(*own_start_) : 0;
  // Comes before the end event is published, so that the remaining output isn't shown after the
  // end.
  finish_action_output(manager_, *relay_, event_, *live_);
  ActionEvent end = event_;
  end.phase = ActionPhase::End;
  ActionResult result =
      linked_deploy_action_result(deployed, command_.value_or(""), shown_->kept(), shown_->count(), ms);
  result.workspace = event_.workspace;
  end.result = std::move(result);
  manager_.publish(std::move(end));
}

}  // namespace varu::dev
