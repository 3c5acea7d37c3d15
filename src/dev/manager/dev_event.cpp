#include "dev/manager/dev_event.h"

namespace varu::dev {

std::string_view plugin_descriptor_name(PluginDescriptor descriptor) {
  switch (descriptor) {
    case PluginDescriptor::Bukkit: return "bukkit";
    case PluginDescriptor::Paper: return "paper";
    case PluginDescriptor::Velocity: return "velocity";
    case PluginDescriptor::Fabric: return "fabric";
  }
  return "paper";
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
