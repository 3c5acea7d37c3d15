/*
 * Holds the shared state of bot-test runs and of the service that keeps them. A run's status
 * changes only under its lock and leaves it as a copy, while its end travels over a separate watch
 * channel that waiters can subscribe to. The service keeps recent runs and their task handles in
 * two separately locked containers, and its searches work on a snapshot of the runs.
 */
#include "dev/bots/run_shared.h"

#include <fmt/format.h>

#include <ctime>
#include <utility>

#include "core/util/slug.h"

namespace varu::dev {

namespace {

core::async::WatchSender<bool> finished_channel() { return core::async::watch_channel(false).first; }

}  // namespace

// The id is copied from `first` before `status_` moves it away; this relies on `id_` being
// declared before `status_`, since members are initialised in declaration order.
RunShared::RunShared(TestStatus first)
    : id_(first.id), finished_(finished_channel()), status_(std::move(first)) {}

bool RunShared::finished() const { return finished_.subscribe().borrow(); }

void RunShared::finish() {
  finished_.modify([](bool& done) { done = true; });
}

TestStatus RunShared::status_copy() const {
  return status_.with([](const TestStatus& s) { return s; });
}

void RunShared::set_bot_behavior_state(std::size_t index, std::string_view state, std::optional<std::string> note,
                                       const std::atomic<bool>* unless) {
  status_.with([&](TestStatus& s) {
    // The flag is read under the same lock as the write, so no other status change can come
    // between the test and the assignment.
    if (index >= s.bots.size() || (unless != nullptr && unless->load())) return;
    s.bots[index].behavior_state = std::string(state);
    if (note) s.bots[index].note = std::move(note);
  });
}

std::string bot_run_id(std::string_view scenario_name, std::chrono::system_clock::time_point start) {
  const std::time_t t = std::chrono::system_clock::to_time_t(start);
  std::tm utc{};
  gmtime_r(&t, &utc);
  std::string slug = core::slug_from_name(scenario_name);
  // The cut keeps an id to at most 56 characters: 15 for the stamp, one hyphen and 40 of slug.
  if (slug.size() > 40) slug.resize(40);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, slug);
}

std::filesystem::path bot_run_dir(const std::filesystem::path& dev_home, std::string_view run_id) {
  return dev_home / "tests" / std::string(run_id);
}

void BotTests::add(std::shared_ptr<RunShared> run) {
  runs_.with([&](auto& runs) {
    runs.push_back(std::move(run));
    while (runs.size() > kKeptRuns) runs.pop_front();
  });
}

std::vector<std::shared_ptr<RunShared>> BotTests::runs() const {
  return runs_.with([](const auto& runs) { return std::vector<std::shared_ptr<RunShared>>(runs.begin(), runs.end()); });
}

std::shared_ptr<RunShared> BotTests::unfinished() const {
  for (const auto& run : runs())
    if (!run->finished()) return run;
  return nullptr;
}

void BotTests::keep_task(core::async::JoinHandle<void> task) {
  tasks_.with([&](auto& tasks) {
    // Handles of ended tasks are dropped on each addition, so the list doesn't grow with the
    // number of runs ever started.
    std::erase_if(tasks, [](const auto& t) { return t.is_finished(); });
    tasks.push_back(std::move(task));
  });
}

bool BotTests::wait_tasks(const core::async::Until& until) {
  // The handles are taken out before joining, so the lock isn't held during the wait and
  // `keep_task` can go on adding.
  auto tasks = tasks_.with([](auto& kept) { return std::exchange(kept, {}); });
  bool all = true;
  for (auto& t : tasks) {
    auto joined = t.join(until);
    if (!joined && joined.error() != core::async::WaitError::Abandoned) all = false;
  }
  if (!all)
    tasks_.with([&](auto& kept) {
      // Tasks still going are put back, so a later call waits for them again.
      for (auto& t : tasks)
        if (!t.is_finished()) kept.push_back(std::move(t));
    });
  return all;
}

std::shared_ptr<RunShared> BotTests::find(const std::optional<std::string>& id, bool unfinished_only) const {
  const auto all = runs();
  // The list is oldest first, so the newest match is met first from the back. With an id,
  // `unfinished_only` has no effect.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (id) {
      if ((*it)->id() == *id) return *it;
    } else if (!unfinished_only || !(*it)->finished()) {
      return *it;
    }
  }
  return nullptr;
}

}  // namespace varu::dev
