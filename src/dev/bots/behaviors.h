// A bot's behavior during a bot test: after its delay, one call of a tool of
// the bot's Steward client mod (`client_wander`, `client_path` or
// `client_test`) with a time limit taken from the time the run has left,
// the answer judged and written into the run's status as the bot's
// behavior state and note.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/cancel_token.h"
#include "core/async/clock.h"
#include "core/error.h"
#include "dev/bots/report.h"
#include "dev/bots/run_shared.h"
#include "dev/bots/scenario.h"

namespace varu::dev {

// One tool call on a bot's client, bounded by `limit`: the tool's result
// or the call's error.
using BotToolCall = std::function<core::Result<nlohmann::ordered_json>(
    std::string_view client_id, std::string_view tool, const nlohmann::ordered_json& arguments,
    std::chrono::milliseconds limit)>;

// The one call a behavior makes.
struct BehaviorCall {
  std::string tool;
  nlohmann::ordered_json arguments;
  std::chrono::milliseconds limit{0};
  bool operator==(const BehaviorCall&) const = default;
};

// The call of `behavior` with `remaining` left before the run's due end,
// for the bot at `position` among the joined bots; nothing for `idle`.
// `remaining` is cut to whole milliseconds.
std::optional<BehaviorCall> behavior_call(const Behavior& behavior, core::async::Clock::duration remaining,
                                          std::size_t position, std::chrono::milliseconds after_end);

// Whether the answer of `tool` passed, and the text kept of it.
struct BehaviorJudgement {
  bool passed = false;
  std::string text;
};
BehaviorJudgement judge_behavior(std::string_view tool, const core::Result<nlohmann::ordered_json>& answer);

struct BehaviorTask {
  BotToolCall call;
  std::string client_id;
  std::size_t bot_index = 0;  // in the run's bot list
  std::size_t position = 0;   // among the joined bots
  Behavior behavior;
  core::async::Deadline deadline;  // the run's due end
  std::chrono::milliseconds after_end{120000};
  core::async::CancelToken cancel;  // seen only during the delay
  std::shared_ptr<RunShared> run;
  // Set by the runner under the status lock once it stopped waiting for
  // the task: from then on the task leaves the status alone.
  std::shared_ptr<std::atomic<bool>> dropped;
};

// The behavior task's body: never fails. A cancellation during the delay
// answers "canceled before it started" (ok and cut) without touching the
// status; otherwise the bot goes "running", then "passed" or "failed" with
// the failure line as note.
BehaviorOutcome run_behavior(const BehaviorTask& task);

}  // namespace varu::dev
