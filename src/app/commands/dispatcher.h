// The command bridge: every front-end call that isn't a framework command
// arrives here. `invoke_gate` refuses the dev commands (names starting with
// "dev_") while dev mode is off; `invoke_handler` picks the command by its
// exact name and runs its body, as a detached task on the shared runtime or,
// for the few direct commands, on the calling thread. Each command group
// adds its rows to the table in one place; a name without a row is left to
// the framework, which answers "Command {} not found".
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/commands/command_call.h"
#include "desktop/app.h"
#include "desktop/invocation.h"

namespace varu::core::json {
struct ParamSpec;
}  // namespace varu::core::json

namespace varu::app {

enum class RunMode { Task, Direct };

using CommandBody = std::function<CommandOutput(CommandCall&)>;

struct CommandRow {
  std::string name;
  RunMode mode = RunMode::Task;
  CommandBody body;
  // The arguments the body reads, as it reads them (empty for a command
  // without arguments); none for a body that reads its arguments by hand.
  std::optional<std::span<const core::json::ParamSpec>> params;
};

class CommandTable {
 public:
  // Adds a row; a name added twice keeps the first (a programming error the
  // table test catches).
  bool add(std::string name, RunMode mode, CommandBody body);
  // A command of its own named function: one without arguments, or one
  // given its arguments read by `params` (a constant that outlives the
  // table), which the row states.
  template <class F>
  requires std::is_function_v<F>
  bool add(std::string name, RunMode mode, F& body) {
    return add_row(CommandRow{std::move(name), mode, body, std::span<const core::json::ParamSpec>()});
  }
  template <class Args, std::size_t N>
  bool add(std::string name, RunMode mode, const core::json::ParamList<Args, N>& params,
           CommandOutput (&body)(CommandCall&, const Args&)) {
    return add_row(CommandRow{std::move(name), mode,
                              [&params, &body](CommandCall& call) -> CommandOutput {
                                const Args args = VARU_TRY(call.params(params));
                                return body(call, args);
                              },
                              std::span<const core::json::ParamSpec>(params.specs)});
  }
  // The row of exactly `name`; null for none (names outside 4..30
  // characters never match).
  const CommandRow* find(std::string_view name) const;
  std::size_t size() const { return rows_.size(); }
  // Every row, by name.
  const std::map<std::string, CommandRow, std::less<>>& rows() const { return rows_; }

 private:
  bool add_row(CommandRow row);

  std::map<std::string, CommandRow, std::less<>> rows_;
};

// Whether dev mode is on: the `devMode` setting of `CoreState`, or VARU_DEV
// exactly "1".
bool dev_mode_on(desktop::App& app);

// The dev-mode refusal "Turn on dev mode in Settings first.".
core::CommandError dev_mode_off_error();

// Returns whether the call was handled (answered or handed to a body).
bool invoke_gate(desktop::App& app, const CommandTable& table, desktop::Invocation& call);
bool invoke_handler(desktop::App& app, const CommandTable& table, desktop::Invocation& call);

// Runs one row's body for `call` and answers it (what a task or a direct
// command does).
void run_command(desktop::App& app, const CommandRow& row, const desktop::Invocation& call);

}  // namespace varu::app
