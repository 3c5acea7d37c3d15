// run_as_task: runs a body as a task and waits for it. The task is
// registered in `tasks` with `spec` (a detached task named after the kind
// when there is no list), the body runs with the task's handle through
// `run_blocking` (in place on a blocking-pool thread, else on that pool),
// and the task ends with the body's result: done on a value, cancelled on
// `Cancelled`, failed on any other error. A body that throws ends the task
// failed with the panic's error, which is also the answer.
#pragma once

#include <type_traits>
#include <utility>

#include "core/async/run_blocking.h"
#include "core/error.h"
#include "core/task.h"

namespace varu::core {

template <class Body>
auto run_as_task(TaskList* tasks, TaskSpec spec, Body&& body) -> std::invoke_result_t<Body&, const TaskHandle&> {
  using R = std::invoke_result_t<Body&, const TaskHandle&>;
  StartedTask started = tasks ? create_task(*tasks, std::move(spec)) : create_detached_task(spec.kind);
  const TaskHandle handle = started.handle;
  R result = async::run_blocking([&]() -> R { return body(handle); });
  if (result)
    finish_task(*started.task, TaskState::Done, std::nullopt);
  else
    fail_task(*started.task, result.error());
  return result;
}

}  // namespace varu::core
