/*
 * Turns two calls from the page into calls on the shared `CloseGuard`: one records whether an edit
 * is held, the other checks the answer's word and passes it on. Both look the guard up in the
 * application's state each time, so it has to be managed there before a command runs.
 */
#include "app/commands/app/close_guard.h"

#include <string>

#include "app/commands/command_params.h"
#include "app/commands/dispatcher.h"

namespace varu::app {

namespace {

struct HoldArgs {
  bool held = false;
};
constexpr auto kHoldParams = core::json::param_list<HoldArgs>(core::json::required_param<&HoldArgs::held>("held"));

struct AnswerArgs {
  std::string answer;
};
constexpr auto kAnswerParams =
    core::json::param_list<AnswerArgs>(core::json::required_param<&AnswerArgs::answer>("answer"));

CommandOutput hold_command(CommandCall& call, const HoldArgs& args) {
  auto guard = VARU_TRY(call.state<CloseGuard>());
  guard->hold(args.held);
  return answer_null();
}

CommandOutput answer_command(CommandCall& call, const AnswerArgs& args) {
  auto guard = VARU_TRY(call.state<CloseGuard>());
  // Stays empty when no word matches. The comparison is exact, so "Close" is refused and the guard
  // never hears of it.
  std::optional<PageAnswer> answer;
  if (args.answer == "asking") answer = PageAnswer::Asking;
  if (args.answer == "close") answer = PageAnswer::Close;
  if (args.answer == "stay") answer = PageAnswer::Stay;
  if (!answer) return refuse("answer must be \"asking\", \"close\" or \"stay\", not \"" + args.answer + "\"");
  take_page_answer(call.app(), *guard, *answer);
  return answer_null();
}

}  // namespace

void add_close_guard_commands(CommandTable& table) {
  table.add("window_close_hold", RunMode::Direct, kHoldParams, hold_command);
  table.add("window_close_answer", RunMode::Direct, kAnswerParams, answer_command);
}

}  // namespace varu::app
