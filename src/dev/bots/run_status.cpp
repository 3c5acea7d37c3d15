/*
 * Fills in the first status of a run from the parsed scenario, the bots' names and the behavior
 * assignment, without starting anything.
 */
#include "dev/bots/run_status.h"

#include <algorithm>

#include "core/util/time.h"

namespace varu::dev {

TestStatus new_run_status(const Scenario& scenario, std::string run_id, std::string run_dir,
                          std::span<const std::string> names, const BehaviorAssignment& assignment,
                          std::optional<std::string> file, std::chrono::system_clock::time_point now) {
  TestStatus s;
  s.id = std::move(run_id);
  s.scenario = scenario.name;
  s.file = std::move(file);
  s.server = scenario.server;
  s.phase = TestPhase::Spawning;
  s.started_ms = core::unix_ms_at(now);
  // The text form is derived from the stored milliseconds rather than from `now`, so both start
  // fields name the same instant.
  s.started_at = core::rfc3339_from_unix_ms(s.started_ms);
  s.duration_s = scenario.duration_s;
  const std::size_t count = std::min(names.size(), assignment.bots.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& behavior = assignment.bots[i];
    // The assignment holds an optional index into the scenario's behaviors. An empty one, or one
    // past the end of the list, shows the bot as idle.
    s.bots.push_back(TestBot{.name = names[i],
                             .behavior = behavior && *behavior < scenario.behaviors.size()
                                             ? behavior_summary(scenario.behaviors[*behavior])
                                             : "idle",
                             .state = "spawning",
                             .behavior_state = "waiting"});
  }
  s.dir = std::move(run_dir);
  return s;
}

}  // namespace varu::dev
