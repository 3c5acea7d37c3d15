/*
 * Words the workspace refusals; the step's name goes into both the error code and its message, so
 * changing it changes the code callers see.
 */
#include "dev/manager/workspace_runtime.h"

#include <fmt/format.h>

namespace varu::dev {

// Every value but `Rebuild` gives "setup", so a step added to the enum needs its own case here.
std::string_view prepare_step_name(PrepareStep step) { return step == PrepareStep::Rebuild ? "rebuild" : "setup"; }

core::CoreError unknown_workspace(std::string_view id) {
  return core::CoreError::area("dev_unknown_workspace", fmt::format("There's no workspace \"{}\".", id));
}

core::CoreError not_workspace_server_error(PrepareStep step) {
  const std::string_view word = prepare_step_name(step);
  return core::CoreError::area(fmt::format("dev_no_{}", word),
                               fmt::format("Only workspace servers have a {} action.", word));
}

}  // namespace varu::dev
