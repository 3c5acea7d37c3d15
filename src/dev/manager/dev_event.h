// The events the dev bench raises for its watchers, one alternative per
// kind: what a server run raises (state, console lines, statistics,
// exception groups), a deploy, the lists of all servers, test clients and
// workspaces, an MCP tool call, a test client's state and figures, the
// progress of a workspace action, a bot test's status and a share's status.
// They are values handed to the manager's sink; the dev host renders each
// once for its subscribers. The alternatives stand in the order of the
// kinds' numbers, so `index()` is the kind.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dev/clients/client_info.h"
#include "dev/console/logs.h"
#include "dev/machine/stats.h"
#include "dev/manager/deploy_turn.h"
#include "dev/manager/server_info.h"
#include "dev/process/attached_run.h"
#include "dev/process/output_lines.h"
#include "dev/records/jar_descriptors.h"
#include "dev/records/server_config.h"

namespace varu::dev {

struct ServersChangedEvent {
  std::vector<ServerInfo> servers;
};

// The summaries of the registered workspaces, in the list's order.
struct WorkspacesChangedEvent {
  nlohmann::ordered_json workspaces;
};

// One build step: whether the command exited with 0, its exit code when it
// exited, how long it ran and the last lines of its output (or the one
// line that says why there is none). A deploy's `build`.
struct StepResult {
  bool ok = false;
  std::optional<std::int32_t> exit_code;
  std::uint64_t ms = 0;
  std::vector<std::string> output_tail;
  bool operator==(const StepResult&) const = default;
};
using BuildStep = StepResult;

// {ok, exitCode (left out when absent), ms, outputTail}.
nlohmann::ordered_json write_step_result(const StepResult& step);

// The answer of one deploy of a linked project into its server, also the
// `dev_deploy` event: what happened, the jar and its descriptor, the jar it
// replaced, the build, Steward's reload answer, why the server was
// restarted, the problems the server logged since the deploy began, how
// long it took and when it began.
struct DeployResult {
  std::string server_id;
  std::string project_id;
  DeployOutcome outcome = DeployOutcome::Copied;
  std::string trigger;  // "manual" or "watch"
  std::optional<std::string> jar;
  std::optional<PluginInfo> plugin;
  std::optional<std::string> replaced;
  std::optional<BuildStep> build;
  std::optional<std::string> reload_output;
  std::optional<std::string> note;
  std::vector<std::string> problems;
  std::vector<ExceptionGroup> exceptions;
  std::uint64_t ms = 0;
  std::string at;  // RFC 3339, UTC
};
using DeployEvent = DeployResult;

// The summary kept as the project's `lastDeploy`: the problems counted with
// the exception groups.
DeploySummary deploy_summary(const DeployResult& result);

// The result's JSON object, keys in the record's order, absent optional
// members left out.
nlohmann::ordered_json deploy_result_json(const DeployResult& result);

// One call of a tool of the bench's MCP endpoint, after it ended.
struct McpCallEvent {
  std::string tool;
  std::optional<std::string> server_id;
  bool ok = false;
  std::uint64_t ms = 0;  // monotonic duration
  std::uint64_t t = 0;   // Unix milliseconds when it ended
};

struct ClientStateEvent {
  std::string client_id;
  ClientState state = ClientState::Launching;
  std::optional<std::uint32_t> pid;
  std::optional<std::uint64_t> launch_ms;
  std::optional<std::string> error;
};

struct ClientStatsEvent {
  std::string client_id;
  ServerStats sample;
};

struct ClientsChangedEvent {
  std::vector<ClientInfo> clients;
};

// The outcome of one run of a workspace action.
struct ActionResult {
  std::string workspace;
  std::string action;
  std::vector<std::string> argv;
  std::optional<std::int32_t> exit_code;
  bool ok = false;
  bool timed_out = false;
  std::uint64_t ms = 0;
  std::vector<std::string> output;  // the output lines kept
  std::uint64_t lines = 0;          // all output lines
  // A run of the built-in deploy action: the deploy's own record without its
  // lines (what each server did, the jars placed), so that a page draws the
  // servers' steps from it rather than from the output.
  std::optional<nlohmann::ordered_json> deploy;
  bool cancelled = false;  // stopped by a cancel of its run id
};

enum class ActionPhase { Start, Output, End };
// "start", "output", "end".
std::string_view action_phase_name(ActionPhase phase);

// The linked project a deploy run is of, in each of its events.
struct ActionDeployOf {
  std::string server_id;
  std::string project_id;
  std::string trigger;  // "manual", "watch"
};

// Progress of a workspace action: its start, new output, its end.
struct ActionEvent {
  std::string run_id;
  std::string workspace;
  std::string action;
  ActionPhase phase = ActionPhase::Start;
  OutputLines lines;                   // written only when not empty
  std::optional<ActionResult> result;  // in the end event
  // A linked project's deploy run: which, in every event; and, in the
  // event sent as it starts to wait for the server's deploy turn, whose
  // turn it waits for.
  std::optional<ActionDeployOf> deploy_of;
  std::optional<DeployTurnHolder> waits_for;
};

enum class TestPhase { Spawning, Running, Collecting, Stopping, Done };
enum class Verdict { Passed, Failed, Canceled, Error };
// "spawning", "running", "collecting", "stopping", "done".
std::string_view test_phase_name(TestPhase phase);
// "passed", "failed", "canceled", "error".
std::string_view verdict_name(Verdict verdict);

struct TestBot {
  std::string name;
  std::optional<std::string> client_id;
  std::string behavior;
  std::string state;
  std::string behavior_state;
  std::optional<std::string> note;
};

// The status of a bot test run.
struct TestStatus {
  std::string id;
  std::string scenario;
  std::optional<std::string> file;
  std::string server;
  TestPhase phase = TestPhase::Spawning;
  std::string started_at;
  std::uint64_t started_ms = 0;
  std::optional<std::uint64_t> running_ms;
  std::optional<std::uint64_t> ends_ms;
  std::uint64_t duration_s = 0;
  std::vector<TestBot> bots;
  std::optional<ServerStats> server_now;
  std::uint64_t disconnects = 0;
  std::optional<Verdict> verdict;
  std::optional<std::string> summary;
  std::optional<std::string> error;
  bool canceling = false;
  std::string dir;
};

// The status's JSON object, keys in the record's order, absent optional
// members left out: the `dev_test` event's payload and the answer of the
// bot-test methods and tools.
nlohmann::ordered_json write_test_status(const TestStatus& status);

struct TestEvent {
  TestStatus status;
};

enum class ShareState { Connecting, Ready, Reconnecting, Failed, Off };
// "connecting", "ready", "reconnecting", "failed", "off".
std::string_view share_state_name(ShareState state);

struct ShareLink {
  std::string label;
  std::string prefix;
  std::optional<std::string> address;
};

// The status of a workspace's share.
struct ShareStatus {
  std::string workspace;
  ShareState state = ShareState::Off;
  std::optional<std::string> error;
  std::string relay;
  std::optional<std::string> code;
  std::optional<std::string> address;
  std::vector<ShareLink> links;
  std::uint64_t players = 0;
  std::uint64_t guests = 0;
  std::optional<std::string> started_at;
  std::optional<std::string> state_file;
};

struct ShareEvent {
  ShareStatus status;
};

using DevEvent =
    std::variant<ServerStateEvent, LogEvent, StatsEvent, ExceptionEvent, DeployEvent, ServersChangedEvent, McpCallEvent,
                 ClientStateEvent, ClientStatsEvent, ClientsChangedEvent, ActionEvent, WorkspacesChangedEvent, TestEvent,
                 ShareEvent>;
// Publishing never fails towards the caller.
using DevEventSink = std::function<void(DevEvent)>;

}  // namespace varu::dev
