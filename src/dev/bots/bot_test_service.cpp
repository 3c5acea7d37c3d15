#include "dev/bots/bot_test_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/async/runtime.h"
#include "core/log.h"
#include "dev/bots/bot_runner.h"
#include "dev/bots/bot_start.h"
#include "dev/bots/run_status.h"
#include "dev/clients/agent_sessions.h"
#include "dev/clients/headless_clients.h"

namespace varu::dev {

namespace {

namespace async = core::async;

constexpr std::string_view kTarget = "varu_dev::host::bot_test";
// Starts read files and list clients; one that waits longer than this for
// another's end gives up.
constexpr auto kStartLockBound = std::chrono::minutes(2);

// The run's task: the runner, the end logged, then the run's agent session
// ended and whatever its bots' owner still has stopped.
void run_task(RunPlan plan, std::shared_ptr<BotHost> host, std::shared_ptr<RunShared> run,
              std::shared_ptr<DevManager> manager, std::shared_ptr<McpSessionStore> sessions,
              std::optional<std::string> session, std::string owner) {
  const RunSink sink = [manager](const TestStatus& status) { manager->publish(TestEvent{status}); };
  const Report report = run_bot_test(plan, host, sink, run);
  core::log::write(core::log::Level::Info, kTarget, fmt::format("bot test ended: {}", report.summary),
                   {{"run", plan.id}, {"verdict", std::string(verdict_name(report.verdict))}});
  if (sessions && session) end_agent_session(*sessions, manager->test_clients(), *session);
  (void)stop_owner_clients(manager->test_clients(), owner);
}

}  // namespace

std::filesystem::path bot_tests_dir(const DevManager& manager) { return manager.dev_home() / "tests"; }

core::Result<TestStatus> start_bot_test(const BotTestContext& context, const TestRunRequest& request) {
  BotTests& tests = *context.tests;
  auto guard = tests.start_lock().lock(async::Until::timeout(kStartLockBound));
  if (!guard) return core::fail(core::CoreError::io_other("bot test start", "another start didn't end in time"));
  VARU_TRY_VOID(check_no_run_going(tests));
  PreparedRun prepared = VARU_TRY(prepare_bot_test(*context.manager, request, std::chrono::system_clock::now()));

  auto run = std::make_shared<RunShared>(new_run_status(prepared.scenario, prepared.id, prepared.dir.string(),
                                                        prepared.names, prepared.assignment, prepared.file,
                                                        std::chrono::system_clock::now()));
  tests.add(run);

  // The run is an agent of its own: its bots are owned by it and their
  // Steward calls go in its session.
  const std::string label = fmt::format("bot test {}", prepared.id);
  std::optional<std::string> session;
  ClientCaller caller;
  if (context.sessions) {
    session = context.sessions->create_mcp_session(label, label);
    caller = {.key = *session, .label = context.sessions->mcp_session_agent(*session).value_or(label)};
  }
  auto host = std::make_shared<BenchBotHost>(context.manager, caller, label, tests.spawn());

  RunPlan plan{.scenario = std::move(prepared.scenario),
               .id = prepared.id,
               .dir = prepared.dir,
               .names = std::move(prepared.names),
               .assignment = std::move(prepared.assignment.bots),
               .notes = std::move(prepared.assignment.notes),
               .file = std::move(prepared.file),
               .times = tests.times()};
  const std::string scenario_name = plan.scenario.name;
  // The answer is the run before its task starts: once started, the task may
  // move the phase on before this thread looks again.
  TestStatus first = run->status_copy();
  tests.keep_task(async::spawn_blocking([plan = std::move(plan), host, run, manager = context.manager,
                                         sessions = context.sessions, session, label]() mutable {
    run_task(std::move(plan), std::move(host), std::move(run), std::move(manager), std::move(sessions),
             std::move(session), std::move(label));
  }));
  core::log::write(core::log::Level::Info, kTarget, "bot test started",
                   {{"run", prepared.id}, {"scenario", scenario_name}});
  return first;
}

core::Result<TestStatus> test_status(const BotTestContext& context, const std::optional<std::string>& run_id,
                                     std::chrono::seconds wait) {
  return run_status(*context.tests, bot_tests_dir(*context.manager), given_run_id(run_id),
                    std::min(wait, kStatusWaitCap));
}

core::Result<TestStatus> cancel_bot_test(const BotTestContext& context, const std::optional<std::string>& run_id) {
  return cancel_run(*context.tests, given_run_id(run_id));
}

std::vector<ScenarioEntry> find_scenarios(const BotTestContext& context) {
  return list_workspace_scenarios(*context.manager);
}

std::vector<RunSummary> list_test_runs(const BotTestContext& context, std::size_t limit) {
  std::vector<TestStatus> going;
  const auto runs = context.tests->runs();
  for (auto it = runs.rbegin(); it != runs.rend(); ++it)
    if (!(*it)->finished()) going.push_back((*it)->status_copy());
  return list_test_runs(going, bot_tests_dir(*context.manager), limit);
}

core::Result<StoredReport> read_test_report(const BotTestContext& context, const std::optional<std::string>& run_id) {
  return read_stored_report(bot_tests_dir(*context.manager), given_run_id(run_id));
}

}  // namespace varu::dev
