#include "dev/manager/dev_event.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace varu::dev {

nlohmann::ordered_json write_step_result(const StepResult& step) {
  nlohmann::ordered_json o{{"ok", step.ok}};
  if (step.exit_code) o["exitCode"] = *step.exit_code;
  o["ms"] = step.ms;
  o["outputTail"] = step.output_tail;
  return o;
}

DeploySummary deploy_summary(const DeployResult& result) {
  const std::size_t count = result.problems.size() + result.exceptions.size();
  return DeploySummary{.at = result.at,
                       .outcome = result.outcome,
                       .jar = result.jar,
                       .problems = static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX)),
                       .ms = result.ms};
}

nlohmann::ordered_json deploy_result_json(const DeployResult& r) {
  using J = nlohmann::ordered_json;
  J o{{"serverId", r.server_id}, {"projectId", r.project_id}, {"outcome", deploy_outcome_name(r.outcome)},
      {"trigger", r.trigger}};
  if (r.jar) o["jar"] = *r.jar;
  if (r.plugin) {
    J p{{"name", r.plugin->name}};
    if (r.plugin->version) p["version"] = *r.plugin->version;
    if (r.plugin->main) p["main"] = *r.plugin->main;
    p["descriptor"] = descriptor_kind_name(r.plugin->descriptor);
    o["plugin"] = std::move(p);
  }
  if (r.replaced) o["replaced"] = *r.replaced;
  if (r.build) o["build"] = write_step_result(*r.build);
  if (r.reload_output) o["reloadOutput"] = *r.reload_output;
  if (r.note) o["note"] = *r.note;
  o["problems"] = r.problems;
  J groups = J::array();
  for (const auto& g : r.exceptions) groups.push_back(write_exception_group(g));
  o["exceptions"] = std::move(groups);
  o["ms"] = r.ms;
  o["at"] = r.at;
  return o;
}

std::string_view action_phase_name(ActionPhase phase) {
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
  return "done";
}

std::string_view verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::Passed: return "passed";
    case Verdict::Failed: return "failed";
    case Verdict::Canceled: return "canceled";
    case Verdict::Error: return "error";
  }
  return "error";
}

nlohmann::ordered_json write_test_status(const TestStatus& s) {
  using J = nlohmann::ordered_json;
  const auto put = [](J& o, const char* key, const auto& value) {
    if (value) o[key] = *value;
  };
  J o{{"id", s.id}, {"scenario", s.scenario}};
  put(o, "file", s.file);
  o["server"] = s.server;
  o["phase"] = test_phase_name(s.phase);
  o["startedAt"] = s.started_at;
  o["startedMs"] = s.started_ms;
  put(o, "runningMs", s.running_ms);
  put(o, "endsMs", s.ends_ms);
  o["durationS"] = s.duration_s;
  J bots = J::array();
  for (const auto& b : s.bots) {
    J one{{"name", b.name}};
    put(one, "clientId", b.client_id);
    one["behavior"] = b.behavior;
    one["state"] = b.state;
    one["behaviorState"] = b.behavior_state;
    put(one, "note", b.note);
    bots.push_back(std::move(one));
  }
  o["bots"] = std::move(bots);
  if (s.server_now) o["serverNow"] = write_server_stats(*s.server_now);
  o["disconnects"] = s.disconnects;
  if (s.verdict) o["verdict"] = verdict_name(*s.verdict);
  put(o, "summary", s.summary);
  put(o, "error", s.error);
  o["canceling"] = s.canceling;
  o["dir"] = s.dir;
  return o;
}

std::string_view share_state_name(ShareState state) {
  switch (state) {
    case ShareState::Connecting: return "connecting";
    case ShareState::Ready: return "ready";
    case ShareState::Reconnecting: return "reconnecting";
    case ShareState::Failed: return "failed";
    case ShareState::Off: return "off";
  }
  return "off";
}

}  // namespace varu::dev
