/*
 * Turns a bot's behavior into at most one tool call, makes it and judges the answer. run_behavior
 * waits out the delay, has behavior_call build the tool name, arguments and time limit from the
 * time left, makes the call through the task's function and hands the answer to judge_behavior.
 * The states go into the shared run status through show, which passes on the runner's dropped
 * flag.
 */
#include "dev/bots/behaviors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/async/wait.h"
#include "dev/bots/bot_texts.h"
#include "dev/bots/tool_results.h"
#include "dev/clients/steward_sessions.h"

namespace varu::dev {

namespace {

using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Works on a copy, so the scenario's own arguments stay as they were for later calls. An added key
// wins over one already there: duration_ms 5 with 3000 added gives 3000. A base that isn't an
// object counts as empty.
Json merged(const Json& base, std::initializer_list<std::pair<const char*, Json>> added) {
  Json out = base.is_object() ? base : Json::object();
  for (const auto& [key, value] : added) out[key] = value;
  return out;
}

// The seed plus the bot's position, when `seed` is an integer that fits a
// signed 64-bit integer; any other value unchanged.
Json seed_for(const Json& seed, std::size_t position) {
  // An unsigned value above the signed maximum must be ruled out before it is read as a signed
  // integer below.
  const bool fits = seed.is_number_integer() &&
                    (seed.is_number_unsigned() ? seed.get<std::uint64_t>() <=
                                                     static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                               : true);
  if (!fits) return seed;
  const std::int64_t base = seed.get<std::int64_t>();
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(base, static_cast<std::int64_t>(position), &sum)) return sum;
  // The position is never negative, so an overflow can only be upward and the sum fits the
  // unsigned type: INT64_MAX at position 1 gives 9223372036854775808.
  return static_cast<std::uint64_t>(base) + position;  // past the signed range: still the exact sum
}

// A negative count becomes 0, since the cast would otherwise turn it into a huge number.
std::uint64_t ms_count(milliseconds d) { return static_cast<std::uint64_t>(std::max<milliseconds::rep>(d.count(), 0)); }

// The text up to the first line end, a trailing carriage return dropped.
std::string_view first_line(std::string_view text) {
  // Without a line end, find gives npos and the whole text is taken. The result points into the
  // caller's text and must not outlive it.
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool is_error_result(const Json& result) {
  if (!result.is_object()) return false;
  const auto it = result.find("isError");
  return it != result.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::optional<BehaviorCall> behavior_call(const Behavior& behavior, core::async::Clock::duration remaining,
                                          std::size_t position, milliseconds after_end) {
  // A run already past its end counts as 0 ms left, not as a negative time.
  const milliseconds left = std::max(std::chrono::duration_cast<milliseconds>(remaining), 0ms);
  return std::visit(
      [&](const auto& kind) -> std::optional<BehaviorCall> {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, WanderBehavior>) {
          milliseconds d = left;
          if (kind.duration_s && std::chrono::seconds(*kind.duration_s) < d) d = std::chrono::seconds(*kind.duration_s);
          // With 45.5 s left and a duration_s of 10, the bot wanders 10000 ms under a 40 s limit;
          // with 400 ms left it still gets 1000 ms, under 31 s.
          d = std::max(d, milliseconds(1000));
          Json args = merged(kind.args, {{"duration_ms", ms_count(d)}});
          // The arguments are const here, and reading a missing key with [] on const JSON is
          // undefined, so contains comes first.
          if (kind.args.is_object() && kind.args.contains("seed")) args["seed"] = seed_for(kind.args["seed"], position);
          return BehaviorCall{"client_wander", std::move(args), d + 30s};
        } else if constexpr (std::is_same_v<K, PathBehavior>) {
          // The limit builds on the time left, not on the raised duration: 2 s past the end gives
          // duration_ms 1000 and a 30 s limit.
          return BehaviorCall{"client_path", merged(kind.args, {{"duration_ms", ms_count(std::max(left, 1000ms))}}),
                              left + 30s};
        } else if constexpr (std::is_same_v<K, TestBehavior>) {
          // A saved test has no duration argument, so after_end gives it room past the run's end:
          // 20 s left and 120 s after make a 140 s limit.
          return BehaviorCall{"client_test", merged(kind.extra, {{"name", kind.name}}), left + after_end};
        } else if constexpr (std::is_same_v<K, StepsBehavior>) {
          return BehaviorCall{"client_test", kind.args.is_object() ? kind.args : Json::object(), left + after_end};
        } else {
          return std::nullopt;
        }
      },
      behavior.kind);
}

BehaviorJudgement judge_behavior(std::string_view tool, const core::Result<Json>& answer) {
  // The error case has to come first, as the answer holds a result to read only when the call
  // succeeded.
  if (!answer) return {false, missing_tool_text(fmt::format("{}: {}", tool, error_text(answer.error())))};
  const std::string full = tool_result_text(*answer);
  if (is_error_result(*answer)) return {false, missing_tool_text(full)};
  bool passed = true;
  // A client_test can fail without being an error result, so its first line is read too. Later
  // lines don't count: "smoke passed" followed by "FAILED earlier run" passes, and so does an
  // empty text.
  if (tool == "client_test" && !full.empty()) {
    const std::string_view line = first_line(full);
    passed = line.find("FAILED") == std::string_view::npos && !runs_failed(line);
  }
  return {passed, shorten_text(full, 4000)};
}

namespace {

// The bot's behavior state and note, unless the runner dropped the task.
void show(const BehaviorTask& task, std::string_view state, std::optional<std::string> note) {
  task.run->set_bot_behavior_state(task.bot_index, state, std::move(note), task.dropped.get());
}

}  // namespace

BehaviorOutcome run_behavior(const BehaviorTask& task) {
  if (task.behavior.delay_s > 0) {
    auto waited = core::async::sleep_for(std::chrono::seconds(task.behavior.delay_s), task.cancel);
    // Cancellation is the one wait error that ends the task here; after any other the behavior
    // goes on to its call.
    if (!waited && waited.error() == core::async::WaitError::Cancelled)
      return BehaviorOutcome{.ok = true, .cut = true, .ms = 0, .text = "canceled before it started"};
  }
  show(task, "running", std::nullopt);
  // Taken after the delay, so a delayed behavior gets just what is left of the run.
  const auto start = core::async::Clock::now();
  const auto remaining = task.deadline > start ? task.deadline - start : core::async::Clock::duration::zero();
  const auto call = behavior_call(task.behavior, remaining, task.position, task.after_end);
  if (!call) {
    show(task, "passed", std::nullopt);
    return BehaviorOutcome{.ok = true, .cut = false, .ms = 0, .text = "idle"};
  }
  const auto answer = task.call(task.client_id, call->tool, call->arguments, call->limit);
  const auto ran = std::chrono::duration_cast<milliseconds>(core::async::Clock::now() - start);
  BehaviorJudgement judged = judge_behavior(call->tool, answer);
  // The failure line is drawn from the text before the return below moves it away.
  if (judged.passed)
    show(task, "passed", std::nullopt);
  else
    show(task, "failed", failure_line(judged.text));
  return BehaviorOutcome{.ok = judged.passed, .cut = false, .ms = ms_count(ran), .text = std::move(judged.text)};
}

}  // namespace varu::dev
