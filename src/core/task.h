// The task registry: long work registered as a task, its progress and end
// pushed as TaskRecord snapshots to a sink, and the list of tasks of the
// process.
//
// - A TaskList holds every task since the process started, oldest first, less
//   the finished ones pruned (at most 31 finished tasks are kept once a new
//   one registers). Ids start at 1.
// - The work gets a TaskHandle: it reports progress through it and watches
//   its cancellation token. Progress calls only mark the task dirty; a 100 ms
//   tick per running task (started when the task is created on the async
//   runtime) pushes at most one record per beat, and only when something
//   changed. The start and the end are pushed at once.
// - A task ends once: the first end wins. When the last TaskHandle copy goes
//   away while the task still runs, it ends as cancelled (when cancellation
//   was asked) or as failed with "task_abandoned".
// - The sink is called with the task's lock held: it must return quickly and
//   must not call back into the same task.
// Lock order: the task list's lock, then one task's lock.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/command_error.h"
#include "core/error.h"

namespace varu::core {

enum class TaskState : std::uint8_t { Running = 0, Done = 1, Failed = 2, Cancelled = 3 };
enum class ProgressUnit : std::uint8_t { Bytes = 0, Items = 1 };

struct TaskSpec {
  std::string kind;
  Phrase title;
  std::optional<std::string> instance_id;
  std::optional<std::string> project_id;
};

// A snapshot of a task; the sink owns what it receives.
struct TaskRecord {
  std::uint64_t id = 0;
  std::string kind;
  Phrase title;
  std::optional<std::string> instance_id;
  std::optional<std::string> project_id;
  TaskState state = TaskState::Running;
  std::optional<Phrase> stage;
  std::optional<std::string> detail;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;  // present when the total is known
  ProgressUnit unit = ProgressUnit::Items;
  std::optional<CommandError> error;
  std::string started_at;  // RFC 3339
  // What the work passed over and the player should hear of (a pack's files
  // that would have landed outside its folder), in the order met.
  std::vector<std::string> skipped;
  // The files the work wrote at a name where a link stood, which it
  // replaced rather than wrote through (a pack's override over the
  // player's link), in the order met.
  std::vector<std::string> replaced_links;
  bool operator==(const TaskRecord&) const = default;
};

using TaskSink = std::function<void(const TaskRecord&)>;

class Task {
 public:
  std::uint64_t id() const { return id_; }
  const std::string& kind() const { return kind_; }
  const async::CancelToken& cancellation() const { return cancel_; }
  bool is_running() const;

 private:
  friend class TaskHandle;
  friend struct TaskAccess;
  Task(std::uint64_t id, TaskSpec spec, std::shared_ptr<const TaskSink> sink);

  TaskRecord snapshot_locked() const;
  void mark_dirty() { dirty_.store(true); }

  const std::uint64_t id_;
  const std::string kind_;
  const Phrase title_;
  const std::optional<std::string> instance_id_, project_id_;
  const std::string started_at_;
  const async::CancelToken cancel_;
  const std::shared_ptr<const TaskSink> sink_;

  std::atomic<std::uint64_t> done_{0};
  std::atomic<bool> dirty_{false};
  mutable std::mutex mutex_;
  std::uint64_t total_ = 0;
  bool total_known_ = false;
  ProgressUnit unit_ = ProgressUnit::Items;
  std::optional<Phrase> stage_;
  std::optional<std::string> detail_;
  std::vector<std::string> skipped_;
  std::vector<std::string> replaced_links_;
  std::optional<CommandError> error_;
  TaskState state_ = TaskState::Running;
};

// What the work holds: progress reporting and cancellation. Copies are cheap
// and share one count; the release of the last one runs the abandoned check.
// A default-made handle holds no task and is only there to be assigned.
// The progress calls are const: they change the task, not the handle.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<Task> task);

  const std::shared_ptr<Task>& task() const;
  std::uint64_t id() const { return task()->id(); }

  void begin_progress(ProgressUnit unit) const;
  void set_unit(ProgressUnit unit) const;
  void set_total(std::optional<std::uint64_t> total) const;
  void add_total(std::uint64_t count) const;
  void set_stage(Phrase stage) const;
  void set_detail(std::string detail) const;
  // Notes one thing the work passed over (`TaskRecord::skipped`).
  void add_skipped(std::string what) const;
  // Notes one file written over a link it replaced (`TaskRecord::replaced_links`).
  void add_replaced_link(std::string what) const;
  void advance(std::uint64_t count) const;
  void retreat(std::uint64_t count) const;

  const async::CancelToken& cancellation() const { return task()->cancellation(); }
  bool is_cancelled() const { return cancellation().is_cancelled(); }

 private:
  struct Holder;
  std::shared_ptr<Holder> holder_;
};

struct StartedTask {
  std::shared_ptr<Task> task;
  TaskHandle handle;
};

class TaskList {
 public:
  explicit TaskList(TaskSink sink);

 private:
  friend StartedTask create_task(TaskList& list, TaskSpec spec);
  friend std::vector<TaskRecord> list_tasks(const TaskList& list);
  friend bool cancel_task(TaskList& list, std::uint64_t id);

  std::shared_ptr<const TaskSink> sink_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Task>> tasks_;
  std::atomic<std::uint64_t> next_id_{1};
};

// An empty list with next id 1; every record its tasks push goes to `sink`.
std::shared_ptr<TaskList> new_task_list(TaskSink sink);

// Registers a task and pushes its first record. Called on the async runtime,
// it also starts the task's 100 ms tick.
StartedTask create_task(TaskList& list, TaskSpec spec);

// A task that is not registered: id 0, kind and title code `name`, a sink
// that does nothing, no tick.
StartedTask create_detached_task(std::string name);

// The work of a task: returns success or an error; `Cancelled` when it
// stopped because its cancellation was asked.
using TaskWork = std::function<Status(TaskHandle)>;

// create_task, then runs `work` on the runtime's blocking pool (a task's
// work waits on files, processes and the network), detached, and ends the
// task with its result (end_task). Returns at once.
StartedTask spawn_task(TaskList& list, TaskSpec spec, TaskWork work);

// Every task's record, oldest first.
std::vector<TaskRecord> list_tasks(const TaskList& list);

// Asks the task with this id to stop; false when no task in the list has it.
bool cancel_task(TaskList& list, std::uint64_t id);

// Records the end of a task (the first call wins) and pushes the final record.
void finish_task(Task& task, TaskState state, std::optional<CommandError> error);
// `Cancelled` ends the task as cancelled; any other error as failed.
void fail_task(Task& task, const CoreError& error);
// Ends a task with its work's result as spawned work does: done on success,
// cancelled on `Cancelled`, else a "task failed" warning and failed.
void end_task(Task& task, const Status& result);

TaskRecord snapshot(const Task& task);

// {id, kind, title, instanceId?, projectId?, state, stage?, detail?,
//  progress {done, total?, unit}, error?, startedAt}.
nlohmann::ordered_json write_task_record_json(const TaskRecord& record);
// A phrase as tasks write it: {code, params?}.
nlohmann::ordered_json task_phrase_json(const Phrase& phrase);

}  // namespace varu::core
