/*
 * Converts a core status to the outcome a task publishes, and back for its waiters.
 */
#include "game/state/task_outcome.h"

namespace varu::game {

TaskOutcome TaskOutcome::of(const core::Status& result) {
  if (result) return done();
  return failed(core::command_error_from_core(result.error()));
}

core::Status outcome_status(const TaskOutcome& outcome) {
  // A Failed outcome that carries no error also counts as success here.
  if (outcome.kind != TaskOutcome::Kind::Failed || !outcome.error) return {};
  const core::CommandError& e = *outcome.error;
  if (e.code == "cancelled") return core::fail(core::CoreError::cancelled());
  return core::fail(core::AreaError{core::Phrase{e.code, e.params, e.message}, e.detail});
}

}  // namespace varu::game
