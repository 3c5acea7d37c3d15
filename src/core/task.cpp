/*
 * Keeps the state of long operations and reports it to a sink as whole records. Work changes its
 * task through a TaskHandle, which only marks the task as changed; a repeating tick then sends one
 * record for all changes since the last. The first record goes out at creation and the final one
 * when the task ends, and only the first end counts. A task's mutex guards its fields and is held
 * while the sink runs, so records of one task leave in order. The list has a mutex of its own,
 * taken before a task's.
 */
#include "core/task.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <utility>

#include "base/check.h"
#include "core/async/runtime.h"
#include "core/log.h"
#include "core/util/time.h"

namespace varu::core {

namespace {

// "running", "done", "failed", "cancelled".
std::string_view task_state_text(TaskState s) {
  switch (s) {
    case TaskState::Running: return "running";
    case TaskState::Done: return "done";
    case TaskState::Failed: return "failed";
    case TaskState::Cancelled: return "cancelled";
  }
  // Reached only by a value that is none of the enumerators.
  return "running";
}

// "bytes", "items".
std::string_view progress_unit_text(ProgressUnit u) { return u == ProgressUnit::Bytes ? "bytes" : "items"; }

}  // namespace

// The private side of Task for the free functions of this file.
struct TaskAccess {
  // The constructor is called directly because make_shared could not reach a private one.
  static std::shared_ptr<Task> make(std::uint64_t id, TaskSpec spec, std::shared_ptr<const TaskSink> sink) {
    return std::shared_ptr<Task>(new Task(id, std::move(spec), std::move(sink)));
  }

  static TaskRecord snapshot(const Task& t) {
    std::lock_guard lock(t.mutex_);
    return t.snapshot_locked();
  }

  // Pushes a record when the task runs and changed since the last one; says
  // whether it still runs.
  static bool flush(Task& t) {
    // The sink runs under this lock, so a running record can't overtake the final one from finish.
    // For the same reason a sink should not call back into the task.
    std::lock_guard lock(t.mutex_);
    if (t.state_ != TaskState::Running) return false;
    // The flag is cleared before the snapshot is taken. An advance that lands in between sets it
    // again and goes out with the next tick; clearing afterwards could lose it.
    if (t.dirty_.exchange(false)) (*t.sink_)(t.snapshot_locked());
    return true;
  }

  // Sends whether or not anything changed, so the sink hears of a task before its first progress.
  // Clearing the flag keeps the first tick from repeating the record.
  static void push_first(Task& t) {
    std::lock_guard lock(t.mutex_);
    t.dirty_.store(false);
    (*t.sink_)(t.snapshot_locked());
  }

  // Later calls do nothing. After work has ended as Done, for example, the Holder destructor still
  // asks for Failed and is ignored here.
  static void finish(Task& t, TaskState state, std::optional<CommandError> error) {
    std::lock_guard lock(t.mutex_);
    if (t.state_ != TaskState::Running) return;  // the first end wins
    t.state_ = state;
    t.error_ = std::move(error);
    t.dirty_.store(false);
    (*t.sink_)(t.snapshot_locked());
  }

  // The change runs with the task's mutex held, so it should only set fields and not call anything
  // that locks the task. Fields set together in one change appear together in a record.
  template <class F>
  static void update(Task& t, F&& change) {
    {
      std::lock_guard lock(t.mutex_);
      std::forward<F>(change)(t);
    }
    t.mark_dirty();
  }
};

// The start time is that of creation, not of the moment the work gets a thread. Sharing the sink
// lets a task outlive its list and still report.
Task::Task(std::uint64_t id, TaskSpec spec, std::shared_ptr<const TaskSink> sink)
    : id_(id),
      kind_(std::move(spec.kind)),
      title_(std::move(spec.title)),
      instance_id_(std::move(spec.instance_id)),
      project_id_(std::move(spec.project_id)),
      started_at_(now_rfc3339()),
      sink_(std::move(sink)) {}

bool Task::is_running() const {
  std::lock_guard lock(mutex_);
  return state_ == TaskState::Running;
}

// The caller must hold the mutex. The done count is atomic because advance and retreat change it
// without the lock, so it can be slightly newer than the other fields.
TaskRecord Task::snapshot_locked() const {
  TaskRecord r;
  r.id = id_;
  r.kind = kind_;
  r.title = title_;
  r.instance_id = instance_id_;
  r.project_id = project_id_;
  r.state = state_;
  r.stage = stage_;
  r.detail = detail_;
  r.skipped = skipped_;
  r.replaced_links = replaced_links_;
  r.done = done_.load();
  // An unknown total stays empty in the record, which keeps it distinct from a known total of 0.
  if (total_known_) r.total = total_;
  r.unit = unit_;
  r.error = error_;
  r.started_at = started_at_;
  return r;
}

// ---- handles ----

namespace {

CommandError abandoned_error() {
  return CommandError{"task_abandoned", {}, "The operation stopped unexpectedly.", std::nullopt};
}

}  // namespace

// Copies of a handle share one Holder, so its destructor runs when the last copy goes. Counting
// references to the Task would not show this, as the list and the tick hold the Task too.
struct TaskHandle::Holder {
  std::shared_ptr<Task> task;
  explicit Holder(std::shared_ptr<Task> t) : task(std::move(t)) {}
  // The last handle is gone: work that did not end its task was dropped.
  ~Holder() {
    // Work dropped after a cancel request ends as Cancelled; dropped without one, it is a failure.
    if (task->cancellation().is_cancelled())
      TaskAccess::finish(*task, TaskState::Cancelled, std::nullopt);
    else
      TaskAccess::finish(*task, TaskState::Failed, abandoned_error());
  }
};

TaskHandle::TaskHandle(std::shared_ptr<Task> task) : holder_(std::make_shared<Holder>(std::move(task))) {}

const std::shared_ptr<Task>& TaskHandle::task() const {
  VARU_DCHECK(holder_ != nullptr);  // a default-made handle is only there to be assigned
  return holder_->task;
}

// Resets everything in one change, so no record pairs the new unit with the old total.
void TaskHandle::begin_progress(ProgressUnit unit) const {
  TaskAccess::update(*task(), [&](Task& t) {
    t.unit_ = unit;
    t.total_known_ = false;
    t.done_.store(0);
    t.total_ = 0;
  });
}

void TaskHandle::set_unit(ProgressUnit unit) const {
  TaskAccess::update(*task(), [&](Task& t) { t.unit_ = unit; });
}

void TaskHandle::set_total(std::optional<std::uint64_t> total) const {
  TaskAccess::update(*task(), [&](Task& t) {
    t.total_known_ = total.has_value();
    t.total_ = total.value_or(0);
  });
}

// Makes the total known if it wasn't. After set_total with no value, adding 30 and then 20 gives
// 50, since an unknown total is stored as 0.
void TaskHandle::add_total(std::uint64_t count) const {
  TaskAccess::update(*task(), [&](Task& t) {
    t.total_known_ = true;
    t.total_ += count;
  });
}

// The detail belonged to the previous stage, so it goes too. Set the stage first and then its
// detail.
void TaskHandle::set_stage(Phrase stage) const {
  TaskAccess::update(*task(), [&](Task& t) {
    t.stage_ = std::move(stage);
    t.detail_.reset();
  });
}

void TaskHandle::set_detail(std::string detail) const {
  TaskAccess::update(*task(), [&](Task& t) { t.detail_ = std::move(detail); });
}

void TaskHandle::add_skipped(std::string what) const {
  TaskAccess::update(*task(), [&](Task& t) { t.skipped_.push_back(std::move(what)); });
}

void TaskHandle::add_replaced_link(std::string what) const {
  TaskAccess::update(*task(), [&](Task& t) { t.replaced_links_.push_back(std::move(what)); });
}

// Takes no lock, so frequent small steps don't wait for the sink.
void TaskHandle::advance(std::uint64_t count) const {
  Task& t = *task();
  t.done_.fetch_add(count);
  t.mark_dirty();
}

void TaskHandle::retreat(std::uint64_t count) const {
  Task& t = *task();
  std::uint64_t cur = t.done_.load();
  // Stops at 0, where a plain subtraction would wrap: 5 less 8 gives 0. When another thread
  // changes the count first, the failed exchange reloads cur and the result is worked out again.
  while (!t.done_.compare_exchange_weak(cur, cur > count ? cur - count : 0)) {
  }
  t.mark_dirty();
}

// ---- the list ----

TaskList::TaskList(TaskSink sink) : sink_(std::make_shared<const TaskSink>(std::move(sink))) {}

std::shared_ptr<TaskList> new_task_list(TaskSink sink) { return std::make_shared<TaskList>(std::move(sink)); }

namespace {

constexpr std::size_t kPruneAt = 32;    // finished tasks that trigger a prune
constexpr std::size_t kKeepFinished = 31;
// Limits each task to about ten progress records a second, however often it changes.
constexpr auto kTick = std::chrono::milliseconds(100);

}  // namespace

StartedTask create_task(TaskList& list, TaskSpec spec) {
  std::uint64_t id = list.next_id_.fetch_add(1);
  auto task = TaskAccess::make(id, std::move(spec), list.sink_);
  {
    std::lock_guard lock(list.mutex_);
    std::size_t finished = 0;
    // Asks each task for its state while the list is locked. Code that holds a task's mutex must
    // therefore not lock the list, or the two can deadlock.
    for (const auto& t : list.tasks_) finished += t->is_running() ? 0 : 1;
    if (finished >= kPruneAt) {
      // With 32 finished tasks this drops 1, with 40 it drops 9, leaving 31. New tasks are added
      // at the end, so the oldest finished ones go first. Running tasks stay, whatever their
      // number.
      std::size_t drop = finished - kKeepFinished;
      std::erase_if(list.tasks_, [&](const std::shared_ptr<Task>& t) {
        if (drop == 0 || t->is_running()) return false;
        --drop;
        return true;
      });
    }
    list.tasks_.push_back(task);
  }
  // Sent after the list's lock is released, so the sink doesn't run under it.
  TaskAccess::push_first(*task);
  // Without a current runtime there is no tick, and only the first and final records are sent.
  if (auto* rt = async::Runtime::current()) {
    // The tick holds the Task and not a handle. A handle here would keep the Holder alive and hide
    // that the work was dropped.
    rt->repeat(kTick, [task] { return TaskAccess::flush(*task); });
  }
  return {task, TaskHandle(task)};
}

// Gives code that needs a handle a task nobody watches: it is in no list, has no tick, and its
// sink ignores records. As it is unlisted, cancel_task can't find it, and its id is always 0.
StartedTask create_detached_task(std::string name) {
  TaskSpec spec{name, Phrase{name, {}, name}, std::nullopt, std::nullopt};
  auto task = TaskAccess::make(0, std::move(spec), std::make_shared<const TaskSink>([](const TaskRecord&) {}));
  return {task, TaskHandle(task)};
}

StartedTask spawn_task(TaskList& list, TaskSpec spec, TaskWork work) {
  StartedTask started = create_task(list, std::move(spec));
  async::spawn_blocking([task = started.task, handle = started.handle, work = std::move(work)]() mutable {
    Status result = work(handle);
    // The captured handle is still alive here, so the real result is recorded before the Holder
    // could report the work as abandoned.
    end_task(*task, result);
  }).detach();  // ends with the task's work, which its cancel stops
  return started;
}

// Each task is locked in turn, so a record is consistent in itself, but two records may show
// slightly different moments.
std::vector<TaskRecord> list_tasks(const TaskList& list) {
  std::lock_guard lock(list.mutex_);
  std::vector<TaskRecord> out;
  out.reserve(list.tasks_.size());
  for (const auto& t : list.tasks_) out.push_back(TaskAccess::snapshot(*t));
  return out;
}

// Only asks for the stop: the task stays Running until its work ends it. True means the id was
// found, which includes a finished task still in the list.
bool cancel_task(TaskList& list, std::uint64_t id) {
  std::shared_ptr<Task> found;
  {
    std::lock_guard lock(list.mutex_);
    for (const auto& t : list.tasks_) {
      if (t->id() == id) {
        found = t;
        break;
      }
    }
  }
  if (!found) return false;
  // Called on a copied pointer after the list is unlocked, so whatever the cancel sets off doesn't
  // hold up the list.
  found->cancellation().cancel();
  return true;
}

// ---- ends ----

void finish_task(Task& task, TaskState state, std::optional<CommandError> error) {
  TaskAccess::finish(task, state, std::move(error));
}

void fail_task(Task& task, const CoreError& error) {
  if (error.is_cancelled())
    finish_task(task, TaskState::Cancelled, std::nullopt);
  else
    finish_task(task, TaskState::Failed, command_error_from_core(error));
}

void end_task(Task& task, const Status& result) {
  if (result) {
    finish_task(task, TaskState::Done, std::nullopt);
    return;
  }
  // A cancel was asked for and is not logged as a failure. Checking the level first avoids
  // building an error text that nobody would read.
  if (!result.error().is_cancelled() && log::enabled(log::Level::Warn, "varu_core::task")) {
    // The message holds the technical detail, which many errors lack: the
    // error's code and its sentence go with the line, so it always says why.
    CommandError said = command_error_from_core(result.error());
    log::write(
        log::Level::Warn, "varu_core::task", fmt::format("task failed: {}", error_detail(result.error()).value_or("")),
        {{"task", std::to_string(task.id())}, {"code", std::move(said.code)}, {"reason", std::move(said.message)}});
  }
  fail_task(task, result.error());
}

TaskRecord snapshot(const Task& task) { return TaskAccess::snapshot(task); }

// ---- JSON ----

nlohmann::ordered_json task_phrase_json(const Phrase& phrase) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = phrase.code;
  if (!phrase.params.empty()) out["params"] = params_json(phrase.params);
  return out;
}

nlohmann::ordered_json write_task_record_json(const TaskRecord& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Written as text because many JSON readers hold numbers as doubles, which are exact only up to
  // 2^53.
  out["id"] = std::to_string(r.id);
  out["kind"] = r.kind;
  out["title"] = task_phrase_json(r.title);
  if (r.instance_id) out["instanceId"] = *r.instance_id;
  if (r.project_id) out["projectId"] = *r.project_id;
  out["state"] = task_state_text(r.state);
  if (r.stage) out["stage"] = task_phrase_json(*r.stage);
  if (r.detail) out["detail"] = *r.detail;
  nlohmann::ordered_json progress = nlohmann::ordered_json::object();
  progress["done"] = r.done;
  // A missing total tells the reader that the amount is unknown; done and unit are present in
  // every record.
  if (r.total) progress["total"] = *r.total;
  progress["unit"] = progress_unit_text(r.unit);
  out["progress"] = std::move(progress);
  if (r.error) out["error"] = command_error_json(*r.error);
  out["startedAt"] = r.started_at;
  if (!r.skipped.empty()) out["skipped"] = r.skipped;
  if (!r.replaced_links.empty()) out["replacedLinks"] = r.replaced_links;
  return out;
}

}  // namespace varu::core
