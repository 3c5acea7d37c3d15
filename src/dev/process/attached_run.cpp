/*
 * Builds the shared state of one server run and draws its summary and state events from it.
 * Construction marks the run's first line in the console store, and later work on the console,
 * such as the slowest plugins and the truncation check, counts from that number. Status writers
 * share one lock, while readers copy the watched value without it. The summary reads the
 * separately locked parts one after another, so it isn't a single snapshot of a run that is still
 * changing.
 */
#include "dev/process/attached_run.h"

#include <re2/re2.h>

#include <algorithm>

#include "core/util/time.h"
#include "dev/console/run_start.h"

namespace varu::dev {

namespace {

// A time before 1970 becomes 0, because a cast of -1 to unsigned would give a huge number. Text
// that doesn't parse falls back to the current time.
std::uint64_t parse_started_ms(const std::string& text) {
  if (auto t = core::parse_rfc3339(text)) {
    const std::int64_t ms = core::unix_ms_of(*t);
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
  return core::now_unix_ms();
}

// With com.shop and com.shop.api, the longer one comes first, so a search that takes the first
// matching prefix meets the more specific package. Equal lengths keep their given order.
std::vector<PluginPackage> longest_package_first(std::vector<PluginPackage> plugins) {
  std::stable_sort(plugins.begin(), plugins.end(),
                   [](const PluginPackage& a, const PluginPackage& b) { return a.package.size() > b.package.size(); });
  return plugins;
}

std::shared_ptr<ConsoleStore> store_of(const LaunchPlan& plan) {
  return plan.seed.store ? plan.seed.store : std::make_shared<ConsoleStore>();
}

}  // namespace

std::string ready_source(const LaunchPlan& plan) { return plan.ready ? plan.ready->pattern() : std::string(); }

// Members are initialised in the order the header declares them. `started_at` must stay ahead of
// `started_at_ms`, and `run_folder` ahead of `input_`, because the later ones read the members
// after the parameters were moved from.
AttachedRun::AttachedRun(const LaunchPlan& plan, std::uint32_t pid_, std::string started_at_,
                         std::chrono::steady_clock::time_point start_instant_,
                         std::optional<std::filesystem::path> run_folder_, bool adopted_, RunStatus initial)
    : server_id(plan.server_id),
      process_name(plan.process_name),
      started_at(std::move(started_at_)),
      started_at_ms(parse_started_ms(started_at)),
      run_folder(std::move(run_folder_)),
      start_instant(start_instant_),
      store(store_of(plan)),
      ready(plan.ready),
      ready_text(ready_source(plan)),
      pid(pid_),
      run_number(plan.seed.run_number),
      adopted(adopted_),
      kind(plan.kind),
      input_(std::make_shared<ConsoleInput>(run_folder ? *run_folder / "stdin" : std::filesystem::path())),
      status_(core::async::watch_channel<RunStatus>(initial).first),
      tracker_(std::in_place, longest_package_first(plan.plugins), plan.seed.known_keys),
      sampled_pid_(pid_) {
  // The first line of this run is the store's next one.
  store->set_mark("start");
  // Kept in the run itself, since the next run on the same store sets the mark "start" again.
  start_seq_ = store->mark("start").value_or(store->next_seq());
  replay_seq_.store(start_seq_);
}

RunStatus AttachedRun::status() const { return status_.subscribe().borrow(); }

void AttachedRun::set_status(RunStatus status) {
  base::MutexLock lock(status_lock_);
  status_.send(std::move(status));
}

// `change` runs with the status lock held, so it must not call set_status or update_status on this
// run. When it returns none, nothing is sent and no waiter wakes.
bool AttachedRun::update_status(const std::function<std::optional<RunStatus>(const RunStatus&)>& change) {
  base::MutexLock lock(status_lock_);
  auto next = change(status());
  if (!next) return false;
  status_.send(std::move(*next));
  return true;
}

std::optional<std::uint64_t> AttachedRun::startup_ms() const { return startup_ms_.get(); }

void AttachedRun::set_startup_ms(std::optional<std::uint64_t> ms) { startup_ms_.set(ms); }

std::optional<EndedMark> AttachedRun::ended_mark() const { return ended_.get(); }

void AttachedRun::set_ended_mark(EndedMark mark) { ended_.set(mark); }

std::set<std::string> AttachedRun::exception_keys() {
  return with_tracker([](ExceptionTracker& t) {
    std::set<std::string> keys;
    for (const auto& g : t.groups()) keys.insert(g.key);
    return keys;
  });
}

std::uint32_t AttachedRun::exception_count() {
  return with_tracker([](ExceptionTracker& t) { return static_cast<std::uint32_t>(t.groups().size()); });
}

std::vector<PluginTiming> AttachedRun::plugin_timings() {
  base::MutexLock lock(timings_lock_);
  if (timings_) return *timings_;
  auto lines = store->lines_from(start_seq_);
  if (auto end = ended_mark()) {
    std::erase_if(lines, [&](const ConsoleLine& l) { return l.seq >= end->seq; });
  }
  auto found = run_slowest_plugins(lines, false, ready.get());
  // Kept once the start is over: later lines can't change it.
  if (found.finished || ended_mark() || !std::holds_alternative<RunStarting>(status())) timings_ = found.slowest;
  // While the run is still starting nothing is kept, so the next call reads the console again.
  return found.slowest;
}

core::Status write_console_line(AttachedRun& run, std::string_view text) {
  if (std::holds_alternative<RunEnded>(run.status())) return core::fail(server_stopped_error());
  return run.input().write_line(text);
}

std::shared_ptr<AttachedRun> new_attached_run(const LaunchPlan& plan, std::uint32_t pid, std::string started_at,
                                              std::chrono::steady_clock::time_point start_instant,
                                              std::optional<std::filesystem::path> run_folder, bool adopted,
                                              RunStatus initial) {
  return std::make_shared<AttachedRun>(plan, pid, std::move(started_at), start_instant, std::move(run_folder), adopted,
                                       std::move(initial));
}

ServerRunSummary run_summary(AttachedRun& run) {
  ServerRunSummary s;
  s.number = run.run_number;
  s.start_seq = run.start_seq();
  s.started_at = run.started_at_ms;
  s.ready_ms = run.startup_ms();
  s.adopted = run.adopted;
  if (auto end = run.ended_mark()) {
    s.end_seq = end->seq;
    s.ended_at = end->at_ms;
  }
  // Held in a local because `get_if` below returns a pointer into it, and so that both branches
  // judge the same status.
  const RunStatus status = run.status();
  if (const auto* ended = std::get_if<RunEnded>(&status)) {
    s.exit_code = ended->exit_code;
    // A restart outranks a crash: a run that crashes while `restarting` is set ends as
    // "restarted", with its exit code still recorded.
    s.end = run.restarting.load() ? "restarted" : (ended->crashed ? "crashed" : "stopped");
  } else if (std::holds_alternative<RunNotRunning>(status)) {
    s.end = run.restarting.load() ? "restarted" : "stopped";
  }
  // With a first line of 500 and an oldest kept line of 620, the start is gone; when the two are
  // equal, nothing is missing.
  s.truncated = run.store->oldest_seq() > s.start_seq;
  s.slowest = run.plugin_timings();
  s.exceptions = run.exception_count();
  return s;
}

ServerStateEvent server_state_event(const AttachedRun& run, std::optional<std::uint64_t> startup_ms,
                                    std::optional<std::int32_t> exit_code) {
  const RunStatus status = run.status();
  ServerStateEvent e{.server_id = run.server_id,
                     .state = std::string(run_state_name(status)),
                     .startup_ms = startup_ms,
                     .exit_code = exit_code,
                     .run = run.run_number};
  // Until a sample sets another one, this is the process id the run was made with.
  if (!run_status_ended(status)) e.pid = run.sampled_pid();
  return e;
}

void publish_server_state(const AttachedRun& run, const RunEventSink& sink, std::optional<std::uint64_t> startup_ms,
                          std::optional<std::int32_t> exit_code) {
  if (sink) sink(server_state_event(run, startup_ms, exit_code));
}

}  // namespace varu::dev
