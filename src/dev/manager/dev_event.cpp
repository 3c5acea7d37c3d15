/*
 * Turns the bench's event records into ordered JSON and their enums into the words that JSON
 * carries. Each writer lists its members in a `WriteFields`, and nested records go through
 * `written_by` with a writer of their own: a deploy result draws on those for the plugin, the
 * build step and the exception groups, a test status on those for the bots and the server's
 * statistics. `deploy_summary` instead condenses a result into a smaller record. The functions
 * share no state and can be called in any order.
 */
#include "dev/manager/dev_event.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/record_fields.h"

namespace varu::dev {

namespace {

namespace json = core::json;
namespace rows = core::json::rows;
using J = nlohmann::ordered_json;

// Takes a plain `PluginInfo` although the deploy result holds an optional one: without a plugin
// the key is left out and there is nothing to convert.
J plugin_json(const PluginInfo& p) {
  return json::WriteFields{rows::field("name", p.name), rows::field("version", p.version), rows::field("main", p.main),
                           rows::written_by("descriptor", p.descriptor, descriptor_kind_name)}
      .write();
}

J exception_groups_json(const std::vector<ExceptionGroup>& groups) {
  // Starts as an array because a default-made JSON value is null; a deploy without exceptions thus
  // yields `[]`.
  J out = J::array();
  for (const auto& g : groups) out.push_back(write_exception_group(g));
  return out;
}

// Bots keep the order they have in the status. `clientId` and `note` are optional, so two bots in
// one array can have different keys.
J test_bots_json(const std::vector<TestBot>& bots) {
  J out = J::array();
  for (const auto& b : bots) {
    out.push_back(json::WriteFields{rows::field("name", b.name), rows::field("clientId", b.client_id),
                                    rows::field("behavior", b.behavior), rows::field("state", b.state),
                                    rows::field("behaviorState", b.behavior_state), rows::field("note", b.note)}
                      .write());
  }
  return out;
}

}  // namespace

nlohmann::ordered_json write_step_result(const StepResult& step) {
  return json::WriteFields{rows::field("ok", step.ok), rows::field("exitCode", step.exit_code),
                           rows::field("ms", step.ms), rows::field("outputTail", step.output_tail)}
      .write();
}

DeploySummary deploy_summary(const DeployResult& result) {
  // Counts exception groups, not the exceptions within them: two problems and one group give 3.
  // The sum is capped before it is narrowed to 32 bits, since 4294967296 would otherwise wrap to 0
  // and read as a deploy without problems.
  const std::size_t count = result.problems.size() + result.exceptions.size();
  return DeploySummary{.at = result.at,
                       .outcome = result.outcome,
                       .jar = result.jar,
                       .problems = static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX)),
                       .ms = result.ms};
}

// Serves both the deploy's answer and its event, so a renamed or moved key changes both.
nlohmann::ordered_json deploy_result_json(const DeployResult& r) {
  return json::WriteFields{rows::field("serverId", r.server_id),
                           rows::field("projectId", r.project_id),
                           rows::written_by("outcome", r.outcome, deploy_outcome_name),
                           rows::field("trigger", r.trigger),
                           rows::field("jar", r.jar),
                           rows::written_by("plugin", r.plugin, plugin_json),
                           rows::field("replaced", r.replaced),
                           rows::written_by("build", r.build, write_step_result),
                           rows::field("reloadOutput", r.reload_output),
                           rows::field("note", r.note),
                           rows::field("problems", r.problems),
                           rows::written_by("exceptions", r.exceptions, exception_groups_json),
                           rows::field("ms", r.ms),
                           rows::field("at", r.at)}
      .write();
}

std::string_view action_phase_name(ActionPhase phase) {
  // Without a `default`, a compiler that checks enum switches can point out a new phase that has
  // no name. The return below is reached only by a value outside the listed ones.
  switch (phase) {
    case ActionPhase::Start: return "start";
    case ActionPhase::Output: return "output";
    case ActionPhase::End: return "end";
  }
  return "start";
}

std::string_view test_phase_name(TestPhase phase) {
  switch (phase) {
    case TestPhase::Spawning: return "spawning";
    case TestPhase::Running: return "running";
    case TestPhase::Collecting: return "collecting";
    case TestPhase::Stopping: return "stopping";
    case TestPhase::Done: return "done";
  }
  // An unlisted value reads as a finished run.
  return "done";
}

std::string_view verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::Passed: return "passed";
    case Verdict::Failed: return "failed";
    case Verdict::Canceled: return "canceled";
    case Verdict::Error: return "error";
  }
  // Falls back to "error", so an unlisted value can't pass for a passed test.
  return "error";
}

// The verdict is optional apart from the phase: a status with its default values has the phase
// "spawning" and no `verdict`, `runningMs`, `endsMs` or `serverNow` key.
nlohmann::ordered_json write_test_status(const TestStatus& s) {
  return json::WriteFields{rows::field("id", s.id),
                           rows::field("scenario", s.scenario),
                           rows::field("file", s.file),
                           rows::field("server", s.server),
                           rows::written_by("phase", s.phase, test_phase_name),
                           rows::field("startedAt", s.started_at),
                           rows::field("startedMs", s.started_ms),
                           rows::field("runningMs", s.running_ms),
                           rows::field("endsMs", s.ends_ms),
                           rows::field("durationS", s.duration_s),
                           rows::written_by("bots", s.bots, test_bots_json),
                           rows::written_by("serverNow", s.server_now, write_server_stats),
                           rows::field("disconnects", s.disconnects),
                           rows::written_by("verdict", s.verdict, verdict_name),
                           rows::field("summary", s.summary),
                           rows::field("error", s.error),
                           rows::field("canceling", s.canceling),
                           rows::field("dir", s.dir)}
      .write();
}

std::string_view share_state_name(ShareState state) {
  switch (state) {
    case ShareState::Connecting: return "connecting";
    case ShareState::Ready: return "ready";
    case ShareState::Reconnecting: return "reconnecting";
    case ShareState::Failed: return "failed";
    case ShareState::Off: return "off";
  }
  // The fallback is the same state a new `ShareStatus` starts with.
  return "off";
}

}  // namespace varu::dev
