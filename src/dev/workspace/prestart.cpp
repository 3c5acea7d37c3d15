/*
 * Runs a workspace's rebuild or setup action for a server and turns a failed run into an error
 * that carries the end of its output. `run_requested_action` serves an explicit request and keeps
 * the server's `preparing` note and the stored times in step with the run. `run_pending_setup`
 * works from the workspace's state file instead and does nothing for a server that isn't listed
 * there. Both block until the action ends, through `run_workspace_action`.
 */
#include "dev/workspace/prestart.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/ignore.h"
#include "core/util/random_token.h"
#include "core/util/time.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/server_status.h"
#include "dev/manifest/manifest_lookups.h"
#include "dev/process/run_status.h"
#include "dev/workspace/action_runs.h"
#include "dev/workspace/workspace_registry.h"
#include "dev/workspace/workspace_state.h"

namespace varu::dev {

namespace {

constexpr std::size_t kFailureLines = 30;

std::string last_lines(const std::vector<std::string>& output) {
  const std::size_t from = output.size() > kFailureLines ? output.size() - kFailureLines : 0;
  std::string out;
  for (std::size_t i = from; i < output.size(); ++i) {
    if (i != from) out += '\n';
    out += output[i];
  }
  return out;
}

std::string no_step_code(PrepareStep step) { return fmt::format("dev_no_{}", prepare_step_name(step)); }

}  // namespace

std::string prepare_failure_detail(const ActionResult& run) {
  const std::string code = run.exit_code ? fmt::format("Some({})", *run.exit_code) : std::string("None");
  return fmt::format("exit code {}{}\n{}", code, run.timed_out ? " (timed out)" : "", last_lines(run.output));
}

core::Status run_requested_action(DevManager& manager, const std::shared_ptr<ServerEntry>& entry, PrepareStep step) {
  const std::string_view word = prepare_step_name(step);
  const auto link = entry->link();
  if (!link) return core::fail(not_workspace_server_error(step));
  const WorkspaceHandle workspace = VARU_TRY(find_workspace(manager, link->workspace_id));
  const auto action = step == PrepareStep::Rebuild ? rebuild_action_name(workspace->manifest)
                                                   : setup_action_name(workspace->manifest);
  if (!action) {
    return core::fail(core::CoreError::area(
        no_step_code(step), fmt::format("The workspace {} declares no {} action.", workspace->id, word)));
  }
  // The id is chosen here and not left to the run, so that the note and the run's events carry the
  // same one and can be matched.
  const std::string run_id = core::random_hex_token(6);
  // The times as last kept: the entry loads them, each success rewrites the
  // file, and requested actions run one at a time under the server's
  // operation lock.
  const PrepareTimes before = read_prepare_times(entry->record_folder);
  const auto last = step == PrepareStep::Rebuild ? before.rebuild_ms : before.setup_ms;
  // The note is set before the action starts and shows the last duration of the same step, if
  // there is one.
  entry->set_preparing(PreparingNote{.step = std::string(word), .since = core::now_unix_ms(), .run_id = run_id,
                                     .last_ms = last});
  server_statuses_future(manager);

  auto run = run_workspace_action(manager, *workspace, *action, {}, link->server_id, run_id);
  // An action that couldn't run and one that failed both take the note away before the error is
  // returned; otherwise the server would go on showing a preparation that has ended.
  if (!run || !run->ok) {
    entry->set_preparing(std::nullopt);
    server_statuses_future(manager);
  }
  if (!run) return core::fail(run.error());
  if (!run->ok) {
    return core::fail(core::CoreError::area("dev_action_failed", fmt::format("The {} ({}) failed.", word, *action), {},
                                            prepare_failure_detail(*run)));
  }
  // Starts from the times read before the run, so writing a new rebuild time keeps the setup time,
  // and the other way round.
  PrepareTimes times = before;
  (step == PrepareStep::Rebuild ? times.rebuild_ms : times.setup_ms) = run->ms;
  write_prepare_times(entry->record_folder, times);
  sync_servers(manager, true);
  return {};
}

core::Status run_pending_setup(DevManager& manager, const WorkspaceLink& link, const LoadedWorkspace& workspace) {
  const WorkspaceState state = read_workspace_state(manager, workspace.id);
  if (std::ranges::find(state.pending_setup, link.server_id) == state.pending_setup.end()) return {};
  // The mark is removed before the action is looked up. A workspace that no longer has a setup
  // action thus settles the debt too, and the next start doesn't find it again.
  core::ignore(clear_setup_pending(manager, workspace.id, link.server_id), "the setup runs either way");
  const auto action = setup_action_name(workspace.manifest);
  if (!action) return {};
  // A run that was refused or couldn't start returns here with its own error; only one that ran
  // and failed goes on to be marked again.
  const ActionResult run = VARU_TRY(run_workspace_action(manager, workspace, *action, {}, link.server_id, std::nullopt));
  if (run.ok) return {};
  core::ignore(mark_setup_pending(manager, workspace.id, {link.server_id}), "the failure is the answer");
  return core::fail(core::CoreError::area("dev_action_failed",
                                          fmt::format("The setup ({}) before the start failed.", *action), {},
                                          last_lines(run.output)));
}

}  // namespace varu::dev
