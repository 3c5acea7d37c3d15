#include "game/instance/instance_tasks.h"

#include <fmt/format.h>

#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/log.h"
#include "game/instance/instance_ops.h"

namespace varu::game {

namespace async = core::async;

namespace {

core::CoreError work_missing(std::string_view kind) {
  return core::CoreError::area("task_unavailable", "This operation isn't available in this build.", {},
                               std::string(kind));
}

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
    game->remove_instance_task(key_);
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
  std::optional<async::WatchSender<TaskOutcome>> sender;
  auto registered = game->register_instance_task(
      key,
      [&] {
        InstanceTask entry;
        entry.kind = spec.kind;
        core::StartedTask started =
            game->options().tasks
                ? core::create_task(*game->options().tasks,
                                    core::TaskSpec{spec.kind, spec.title, key, std::nullopt})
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
    core::Status result = work ? work(run) : core::Status(core::fail(work_missing("task")));
    run = InstanceTaskRun{};  // drop the work's handle before the record ends
    end->finish(result);
  });
  return {std::move(registered.entry), true};
}

StartedInstanceTask start_keyed_task(const std::shared_ptr<Game>& game, std::string key, bool repair, core::Phrase title) {
  auto install = game->options().work.install;
  InstanceTaskWork work;
  if (install) {
    work = [install, repair](const InstanceTaskRun& run) { return install(run, repair); };
  } else {
    work = [](const InstanceTaskRun&) -> core::Status { return core::fail(work_missing("install")); };
  }
  return start_instance_task(game, std::move(key), {"install", std::move(title)}, std::move(work));
}

StartedInstanceTask setup_pack_task(const std::shared_ptr<Game>& game, std::string instance_id, const InstanceConfig& config) {
  core::Phrase title{"packInstall", {{"name", config.name}}, fmt::format("Setting up {}", config.name)};
  InstanceTaskWork work = game->options().work.pack_setup;
  if (!work) work = [](const InstanceTaskRun&) -> core::Status { return core::fail(work_missing("pack_install")); };
  return start_instance_task(game, std::move(instance_id), {"pack_install", std::move(title)}, std::move(work));
}

std::string instance_display_name(const Game& game, std::string_view instance_id) {
  auto config = load(game, instance_id);
  return config && !config->name.empty() ? config->name : std::string(instance_id);
}

StartedInstanceTask start_install_task(const std::shared_ptr<Game>& game, std::string instance_id, bool repair) {
  // The front end's phrase catalogue keys on the codes "install" and
  // "repair"; the instance's name fills the title (the id is the task's key).
  const std::string name = instance_display_name(*game, instance_id);
  core::Phrase title = repair ? core::Phrase{"repair", {{"name", name}}, fmt::format("Repairing {}", name)}
                              : core::Phrase{"install", {{"name", name}}, fmt::format("Installing {}", name)};
  return start_keyed_task(game, std::move(instance_id), repair, std::move(title));
}

}  // namespace varu::game
