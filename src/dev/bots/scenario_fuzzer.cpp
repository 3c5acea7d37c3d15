// Fuzz target: a bot test's scenario text, checked as `varu dev test run`
// and the bench's tool check it. The properties: a scenario that passes
// keeps its bounds (1 to 32 bots, no more names than bots), every bot
// gets a behavior or none, its summaries and its record for the report are
// made, and the same text checks to the same scenario again.
#include <cstdint>
#include <string_view>

#include "dev/bots/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dev = varu::dev;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto scenario = dev::parse_scenario_text(text, "fuzz", {});
  if (!scenario) return 0;
  if (scenario->bots < 1 || scenario->bots > dev::kMaxBots) __builtin_trap();
  if (scenario->names.size() > scenario->bots) __builtin_trap();
  if (dev::assign_behaviors(scenario->behaviors, scenario->bots).bots.size() != scenario->bots) __builtin_trap();
  for (const dev::Behavior& b : scenario->behaviors) (void)dev::behavior_summary(b);
  (void)dev::scenario_json(*scenario);
  // The same text checks the same way again.
  const auto again = dev::parse_scenario_text(text, "fuzz", {});
  if (!again || !(*again == *scenario)) __builtin_trap();
  return 0;
}
