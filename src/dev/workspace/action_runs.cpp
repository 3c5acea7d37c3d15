/*
 * Turns a declared action and the caller's arguments into one step, runs it, and reports it as
 * events. Resolving comes first and can refuse without a trace. During the run, the step's output
 * callback appends to a LiveLines list while an OutputRelay task empties that list in batches and
 * publishes them. The two sides meet only in the list, whose lock and two signals wake the relay
 * early and hold back a run that gets too far ahead. At the end the relay is stopped before the
 * leftover lines and the End event go out, which keeps the events in order.
 */
#include "dev/workspace/action_runs.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <span>

#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "core/ignore.h"
#include "core/util/fs.h"
#include "core/util/random_token.h"
#include "dev/machine/cli.h"
#include "dev/manifest/manifest_load.h"
#include "dev/manifest/manifest_lookups.h"
#include "dev/manifest/manifest_rules.h"
#include "dev/workspace/workspace_env.h"
#include "dev/workspace/workspace_merge.h"
#include "dev/workspace/workspace_state.h"

namespace varu::dev {

namespace {

namespace async = core::async;

// Empty, holding NUL or starting with "-": an option, not a value.
bool bad_value(std::string_view value) {
  // A value such as "--force" would be read by the program as an option, and a NUL would cut the
  // argument short where it is passed as a C string.
  return value.empty() || value.find('\0') != std::string_view::npos || value.starts_with('-');
}

core::CoreError bad_value_refusal(std::string_view name, std::string_view value) {
  // Doubled braces print as single ones, so the name id with the value -x gives: Invalid value for
  // {id}: "-x".
  return core::CoreError::invalid_input(fmt::format("Invalid value for {{{}}}: \"{}\".", name, value));
}

}  // namespace

ActionResult action_result_of(StepRun r) {
  // The deploy field isn't set here, since a step's run carries none; action_result_json then
  // leaves its key out.
  return ActionResult{.workspace = std::move(r.workspace),
                      .action = std::move(r.action),
                      .argv = std::move(r.argv),
                      .exit_code = r.exit_code,
                      .ok = r.ok,
                      .timed_out = r.timed_out,
                      .ms = r.ms,
                      .output = std::move(r.output),
                      .lines = r.lines,
                      .cancelled = r.cancelled};
}

nlohmann::ordered_json action_result_json(const ActionResult& r) {
  nlohmann::ordered_json o{{"workspace", r.workspace}, {"action", r.action}, {"argv", r.argv}};
  if (r.exit_code) o["exitCode"] = *r.exit_code;
  o["ok"] = r.ok;
  o["timedOut"] = r.timed_out;
  if (r.cancelled) o["cancelled"] = true;
  o["ms"] = r.ms;
  o["output"] = r.output;
  o["lines"] = r.lines;
  if (r.deploy) o["deploy"] = *r.deploy;
  return o;
}

core::CoreError action_run_empty_error(std::string_view action) {
  return manifest_invalid(fmt::format("actions.{}.run is empty", action));
}

core::Result<StepSpec> resolve_action_run(const LoadedWorkspace& workspace, std::string_view name,
                                          const std::optional<std::string>& server_id,
                                          const std::vector<std::string>& args) {
  const ActionSpec& action = *VARU_TRY(find_workspace_action(workspace, name));
  // This check also guards args[i] below and the start of the extra span, both of which rely on at
  // least as many arguments as params.
  if (args.size() < action.params.size()) {
    return core::fail(core::CoreError::invalid_input(fmt::format("The action {} needs {}: {}.", name,
                                                                 action.params.size(), fmt::join(action.params, ", "))));
  }
  std::map<std::string, std::string> values;
  for (std::size_t i = 0; i < action.params.size(); ++i) {
    if (bad_value(args[i])) return core::fail(bad_value_refusal(action.params[i], args[i]));
    values[action.params[i]] = args[i];
  }
  if (action_is_per_server(action)) {
    if (!server_id) {
      return core::fail(
          core::CoreError::invalid_input(fmt::format("The action {} acts on a server: give its id.", name)));
    }
    if (bad_value(*server_id)) return core::fail(bad_value_refusal("id", *server_id));
    values["id"] = *server_id;
  }
  // A view of what is left after the params. With params [name], args [a, b, c] and run [tool,
  // {name}, {args}], extra is [b, c] and argv becomes tool, a, b, c.
  const std::span<const std::string> extra(args.begin() + static_cast<std::ptrdiff_t>(action.params.size()), args.end());

  std::vector<std::string> argv;
  bool takes_args = false;
  for (const auto& word : action.run) {
    // Only a word that is exactly this is spliced in, as zero or more separate words; any other
    // word stays one word and goes through render_template.
    if (word == "{args}") {
      takes_args = true;
      argv.insert(argv.end(), extra.begin(), extra.end());
      continue;
    }
    argv.push_back(VARU_TRY(render_template(word, values)));
  }
  // Extras with no place in the run are refused rather than dropped silently.
  if (!extra.empty() && !takes_args) {
    return core::fail(core::CoreError::invalid_input(
        fmt::format("The action {} takes no more arguments than {}.", name, action.params.size())));
  }
  std::filesystem::path cwd = workspace.folder;
  if (action.cwd) cwd = VARU_TRY(core::checked_relative_path(workspace.folder, *action.cwd));
  // Tested after the substitution because a run of only "{args}" also ends up empty when there are
  // no extras; front() below needs one word.
  if (argv.empty()) return core::fail(action_run_empty_error(name));
  // The program's path is resolved against the action's own folder, so cwd has to be settled
  // first.
  argv.front() = resolve_workspace_path(argv.front(), cwd);
  return StepSpec{.name = std::string(name),
                  .argv = std::move(argv),
                  .cwd = std::move(cwd),
                  .env = action.env,
                  .timeout = action.timeout_s ? std::chrono::seconds(*action.timeout_s) : kActionTimeout};
}

std::vector<std::pair<std::string, std::string>> action_variables(
    std::vector<std::pair<std::string, std::string>> vars, const std::filesystem::path& dev_home,
    std::string_view workspace_id, std::string_view action, bool host_has_varu_bin,
    const std::optional<std::filesystem::path>& cli_tool) {
  vars.emplace_back("VARU_LAUNCHER_HOME", launcher_home(dev_home).string());
  vars.emplace_back("VARU_DEV_WORKSPACE", std::string(workspace_id));
  vars.emplace_back("VARU_DEV_ACTION", std::string(action));
  if (!host_has_varu_bin && cli_tool) vars.emplace_back("VARU_BIN", cli_tool->string());
  return vars;
}

void LiveLines::append(std::span<const std::string_view> lines) {
  bool full = false;
  {
    std::unique_lock lock(mutex_);
    // Past the wait the lines go in all the same: a stalled relay costs
    // memory, never the run.
    core::ignore(async::detail::wait_until(lock, taken_, async::Until::timeout(kLiveLinesWait),
                                           [&] { return lines_.size() < kLiveLinesHeld; }),
                 "the lines are appended either way");
    lines_.append_valid(lines);
    full = lines_.size() >= kLiveLinesFull;
  }
  // Notified after the lock is released, so the woken relay doesn't run straight into it.
  if (full) full_.notify();
}

OutputLines LiveLines::exchange(OutputLines lines) {
  {
    std::lock_guard lock(mutex_);
    // A swap keeps the lock short however long the list is; the old lines leave through the
    // parameter.
    std::swap(lines_, lines);
  }
  // Wakes a run held back in append, now that there is room.
  taken_.notify_all();
  return lines;
}

OutputLines LiveLines::get() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

core::async::ChangeNotice::Woken LiveLines::wait_full(const core::async::Until& until) { return full_.wait(until); }

OutputRelay::OutputRelay(ActionEvent event, std::shared_ptr<LiveLines> lines, DevEventSink send,
                         std::chrono::milliseconds interval) {
  // Cleans the template once, so that each batch copied from it carries the run's identity and its
  // own lines only.
  event.phase = ActionPhase::Output;
  event.lines.clear();
  event.result.reset();
  // A zero interval would divide by zero when missed beats are skipped below.
  if (interval <= std::chrono::milliseconds::zero()) interval = std::chrono::milliseconds(1);
  // The task owns copies of what it uses, including the stop token, and the shared list stays
  // alive as long as it does.
  task_ = async::spawn_blocking([stop = stop_, event = std::move(event), lines = std::move(lines),
                                 send = std::move(send), interval] {
    using Woken = async::ChangeNotice::Woken;
    async::Deadline beat = async::Clock::now();  // the first beat at once
    for (;;) {
      const Woken woken = lines->wait_full(async::Until(stop, beat));
      // Leaves without a last take; finish_action_output collects what is still waiting.
      if (woken == Woken::Cancelled) return;
      if (woken == Woken::TimedOut) {
        // Beats missed meanwhile are skipped; a full list leaves the beat
        // where it was.
        const auto now = async::Clock::now();
        beat += interval;
        // Moves to the first beat after now, on the old rhythm: with a beat at 0, an interval of
        // 100 ms and now at 250, beat goes to 100, then by two intervals to 300.
        if (beat <= now) beat += ((now - beat) / interval + 1) * interval;
      }
      auto taken = lines->exchange({});
      // A quiet interval sends no event.
      if (taken.empty()) continue;
      ActionEvent out = event;
      out.lines = std::move(taken);
      if (send) send(std::move(out));
    }
  });
}

OutputRelay::~OutputRelay() { stop(); }

void OutputRelay::stop() {
  stop_.cancel();
  // Joining means no send is under way once this returns, so what the callback refers to may then
  // go away. The destructor calls this again after an explicit stop.
  if (task_.valid()) core::ignore(task_.join(async::Until::forever()), "the relay ends at its next beat");
}

std::unique_ptr<OutputRelay> relay_action_output(ActionEvent event, std::shared_ptr<LiveLines> lines,
                                                 DevEventSink send, std::chrono::milliseconds interval) {
  return std::make_unique<OutputRelay>(std::move(event), std::move(lines), std::move(send), interval);
}

void finish_action_output(DevManager& manager, OutputRelay& relay, const ActionEvent& event, LiveLines& lines) {
  // Stopping comes first: a relay still running could publish an earlier batch after the rest
  // taken here.
  relay.stop();
  if (auto rest = lines.exchange({}); !rest.empty()) {
    ActionEvent out = event;
    out.phase = ActionPhase::Output;
    out.lines = std::move(rest);
    manager.publish(std::move(out));
  }
}

core::Result<ActionResult> run_workspace_action(DevManager& manager, const LoadedWorkspace& workspace,
                                                std::string_view action, const std::vector<std::string>& args,
                                                const std::optional<std::string>& server_id,
                                                const std::optional<std::string>& run_id,
                                                const StepLimits& limits) {
  // Returns on a refusal before the run is listed or any event is published.
  const StepSpec step = VARU_TRY(resolve_action_run(workspace, action, server_id, args));
  auto vars = action_variables(workspace_env(manager, workspace, kRunKindActions), manager.dev_home(), workspace.id,
                               step.name, std::getenv("VARU_BIN") != nullptr, cli_command_path());

  ActionEvent event{.run_id = run_id && !run_id->empty() ? *run_id : core::random_hex_token(6),
                    .workspace = workspace.id,
                    .action = step.name,
                    .phase = ActionPhase::Start};
  // Listed before the start event, so a cancel sent on seeing it finds the run.
  const RunningActions::Entry listed = manager.running_actions().add(event.run_id);
  {
    ActionEvent start = event;
    start.lines = {fmt::format("{}", fmt::join(step.argv, " "))};
    manager.publish(std::move(start));
  }
  auto pending = std::make_shared<LiveLines>();
  // The callback holds the manager by reference. That holds because the relay is joined before
  // this function returns, by its destructor if not sooner.
  auto relay = relay_action_output(event, pending, [&manager](DevEvent e) { manager.publish(std::move(e)); },
                                   limits.batch);
  // Blocks until the step ends, so the reference to pending stays valid and nothing appends once
  // the output is being finished.
  auto run = run_step(step, workspace.id, vars,
                      [&pending](std::span<const std::string_view> lines) { pending->append(lines); }, limits,
                      listed.token());
  // Must precede the End event, or listeners could get output for a run they were told had ended.
  finish_action_output(manager, *relay, event, *pending);
  ActionEvent end = event;
  end.phase = ActionPhase::End;
  if (!run) {
    // A step that failed to give a record still gets its End event, without a result, so the Start
    // isn't left open.
    manager.publish(std::move(end));
    return core::fail(run.error());
  }
  ActionResult result = action_result_of(std::move(*run));
  // Copied, since the same record is also returned to the caller.
  end.result = result;
  manager.publish(std::move(end));
  return result;
}

}  // namespace varu::dev
