// The outcome an instance task publishes on its watch channel: pending while
// it runs, then done or failed with its error in command-error form.
#pragma once

#include <optional>

#include "core/command_error.h"
#include "core/error.h"

namespace varu::game {

struct TaskOutcome {
  enum class Kind { Running, Done, Failed };
  Kind kind = Kind::Running;
  std::optional<core::CommandError> error;  // Failed only

  static TaskOutcome running() { return {}; }
  static TaskOutcome done() { return {Kind::Done, std::nullopt}; }
  static TaskOutcome failed(core::CommandError e) { return {Kind::Failed, std::move(e)}; }
  // Done for success, else Failed with the error's command form.
  static TaskOutcome of(const core::Status& result);
};

// What a waiter takes over from an ended task: success for Done (and for
// Running, which a closed channel leaves behind); `Cancelled` for the code
// "cancelled"; any other failure as the same coded Area error.
core::Status outcome_status(const TaskOutcome& outcome);

}  // namespace varu::game
