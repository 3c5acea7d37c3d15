#include "game/instance/instance_tasks.h"

#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/log.h"
#include "game/instance/instance_ops.h"
#include "game/instance/project_task.h"

namespace varu::game {

namespace async = core::async;

namespace {

// Ends a keyed run exactly once, also when the work is dropped or throws.
class RunEnd {
 public:
  RunEnd(std::shared_ptr<Game> game, std::string key, std::shared_ptr<core::Task> task,
         async::WatchSender<TaskOutcome> sender)
      : game_(std::move(game)), key_(std::move(key)), task_(std::move(task)), sender_(std::move(sender)) {}
  RunEnd(RunEnd&&) = default;
  RunEnd& operator=(RunEnd&&) = delete;
  ~RunEnd() {
    if (game_)
      finish(core::fail(core::CoreError::area("task_abandoned", "The operation stopped unexpectedly.")));
  }

  void finish(const core::Status& result) {
    auto game = std::exchange(game_, nullptr);
    if (!game) return;
    // The task ends first: the registry entry holds its last handle, and a
    // handle dropped on a running task ends it as abandoned.
    core::end_task(*task_, result);
    game->remove_instance_task(key_, task_);
    sender_.send(TaskOutcome::of(result));
    if (!game->is_busy(key_)) game->emit_instance_state(key_, game->instance_state(key_));
    notify_changed(game);
    sender_.close();
  }

 private:
  std::shared_ptr<Game> game_;
  std::string key_;
  std::shared_ptr<core::Task> task_;
  async::WatchSender<TaskOutcome> sender_;
};

}  // namespace

StartedInstanceTask start_instance_task(const std::shared_ptr<Game>& game, std::string key, InstanceTaskSpec spec,
                                InstanceTaskWork work) {
  return start_project_instance_task(game, std::move(key), std::move(spec), std::nullopt, std::move(work));
}

StartedInstanceTask start_project_instance_task(const std::shared_ptr<Game>& game, std::string key,
                                                InstanceTaskSpec spec, std::optional<std::string> project_id,
                                                InstanceTaskWork work) {
  std::optional<async::WatchSender<TaskOutcome>> sender;
  auto registered = game->register_instance_task(
      key,
      [&] {
        InstanceTask entry;
        entry.kind = spec.kind;
        core::StartedTask started =
            game->options().tasks
                ? core::create_task(*game->options().tasks, core::TaskSpec{spec.kind, spec.title, key, project_id})
                : core::create_detached_task(spec.kind);
        entry.task = std::move(started.task);
        entry.handle = std::move(started.handle);
        entry.cancel = entry.task->cancellation();
        return entry;
      },
      sender);
  if (!registered.fresh) return registered;

  // Announced before the work starts, so its end can't be overtaken.
  game->emit_instance_state(key, game->instance_state(key));
  InstanceTaskRun run{key, registered.entry.handle};
  auto end = std::make_shared<RunEnd>(game, key, registered.entry.task, std::move(*sender));
  // The work (installs, pack set-ups) blocks on files and transfers.
  async::spawn_blocking([run = std::move(run), end, work = std::move(work)]() mutable {
    core::Status result = work ? work(run) : core::Status(core::fail(task_unavailable("task")));
    run = InstanceTaskRun{};  // drop the work's handle before the record ends
    end->finish(result);
  }).detach();  // ends with the work, which the instance task's cancel stops
  return {std::move(registered.entry), true};
}

core::CoreError task_unavailable(std::string_view kind) {
  return core::CoreError::area("task_unavailable", "This operation isn't available in this build.", {},
                               std::string(kind));
}

std::string instance_display_name(const Game& game, std::string_view instance_id) {
  auto config = load(game, instance_id);
  return config && !config->name.empty() ? config->name : std::string(instance_id);
}

}  // namespace varu::game
