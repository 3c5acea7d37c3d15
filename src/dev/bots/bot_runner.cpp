/*
 * Carries one run through a fixed chain of steps on the caller's thread; spawns, tool calls,
 * behaviors and stops go to blocking tasks, which are joined under a time limit or the cancel
 * token. A bot is known by its index in the plan's names, which is also its place in the report's
 * bots and the status's bots; the steps pass on which indexes joined and which left. Results
 * gather in the bot reports and the samples until finish moves them into the report, so a step
 * that fills them must come before it.
 */
#include "dev/bots/bot_runner.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "base/ascii.h"
#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "core/util/time.h"
#include "dev/bots/behaviors.h"
#include "dev/bots/bot_texts.h"
#include "dev/bots/packet_recording.h"
#include "dev/bots/report_md.h"
#include "dev/bots/tool_results.h"
#include "dev/bots/verdicts.h"

namespace varu::dev {

namespace {

namespace async = core::async;
using std::chrono::milliseconds;
using Json = nlohmann::ordered_json;

// The longest the runner waits for the bots' recording starts, collections
// and stops, each bounded by its own calls' limits well within it.
constexpr auto kBotWorkBound = std::chrono::minutes(10);
constexpr std::string_view kPanicPrefix = "the task panicked: ";

double round1(double x) { return std::round(x * 10) / 10; }

// Tests and step lists can keep the run measuring past its deadline, by at most the plan's
// after_end, and count as failed when cut there; the other kinds get one short wait and count as
// ok when cut.
bool long_running(const Behavior& behavior) {
  return std::holds_alternative<TestBehavior>(behavior.kind) || std::holds_alternative<StepsBehavior>(behavior.kind);
}

// The task's value, or its failure when it ended without one.
template <class T>
core::Result<T> joined(async::JoinHandle<core::Result<T>>& handle, const async::Until& until) {
  // Success moves the value out of the handle, so a handle is joined this way once. A cancel or a
  // time-out ends the wait, not the work.
  auto waited = handle.join(until);
  if (waited) return std::move(*waited);
  if (waited.error() == async::WaitError::Cancelled) return core::fail(core::CoreError::cancelled());
  if (waited.error() == async::WaitError::TimedOut)
    return core::fail(core::CoreError::io_other("blocking task", "the work didn't finish in time"));
  return core::fail(core::CoreError::io_other("blocking task", handle.abandon_reason()));
}

// Running totals of one bot's client over the listings. A listing can lack the CPU reading, so the
// readings have a count of their own for the average.
struct Figures {
  std::uint64_t rss_max = 0;
  double cpu_sum = 0;
  std::uint64_t cpu_count = 0;
};

// One started behavior. The flag is shared with the task on its thread; outcome stays empty for a
// behavior that was cut, which is how settle_cut_tasks knows what to wait for.
struct Task {
  async::Clock::time_point started;
  std::size_t bot = 0;
  bool long_running = false;
  async::JoinHandle<BehaviorOutcome> handle;
  std::shared_ptr<std::atomic<bool>> dropped;
  std::optional<BehaviorOutcome> outcome;  // once seen finished
};

// Good for one run: finish moves the report, the bots and the samples out, so a second call of run
// would start from emptied members.
class Runner {
 public:
  // cancel_ is read through the member run_, since the parameter has been moved from by then; this
  // needs run_ to stay declared before cancel_.
  Runner(const RunPlan& plan, std::shared_ptr<BotHost> host, const RunSink& sink, std::shared_ptr<RunShared> run)
      : plan_(plan), host_(std::move(host)), sink_(sink), run_(std::move(run)), cancel_(run_->cancel()) {}

  // With no joined bot the three measuring steps are skipped, but the collection, which then has
  // no jobs, the stops and the report still follow.
  Report run() {
    prepare();
    spawn();
    if (joined_.empty()) {
      report_.error = cancel_.is_cancelled() ? std::string("Canceled before the bots were in game.")
                                             : fmt::format("No bot got in game: {}", first_join_error());
    } else {
      start_running();
      measure();
      end_measuring();
    }
    // Read before the collection, so a cancel that comes while packets are collected or bots
    // stopped doesn't turn a measured run into a canceled one.
    canceled_ = cancel_.is_cancelled();
    collect();
    stop_bots();
    Report report = finish();
    // Must follow finish: waiting earlier would hold back the final status and the finished signal
    // for as long as a cut call lasts.
    settle_cut_tasks();
    return report;
  }

 private:
  void emit() {
    if (sink_) sink_(run_->status_copy());
  }

  // The function holds its own share of the host rather than this, so a task that outlasts its
  // wait still has a live host to call.
  BotToolCall tool_call() const {
    return [host = host_](std::string_view client, std::string_view tool, const Json& arguments, milliseconds limit) {
      return host->call_bot_tool(client, tool, arguments, limit);
    };
  }

  void prepare() {
    const TestStatus first = run_->status_copy();
    started_ms_ = first.started_ms;
    report_.id = plan_.id;
    report_.scenario = scenario_json(plan_.scenario);
    report_.file = plan_.file;
    report_.started_at = first.started_at;
    report_.dir = plan_.dir.string();
    report_.warnings = plan_.notes;
    report_.server.server = plan_.scenario.server;
    for (std::size_t i = 0; i < plan_.names.size(); ++i) {
      BotReport bot;
      bot.name = plan_.names[i];
      bot.behavior = i < first.bots.size() ? first.bots[i].behavior : std::string("idle");
      bots_.push_back(std::move(bot));
    }
    emit();
  }

  std::optional<std::size_t> bot_named(std::string_view name) const {
    for (std::size_t i = 0; i < bots_.size(); ++i)
      if (base::equal_ignoring_ascii_case(bots_[i].name, name)) return i;
    return std::nullopt;
  }

  // Batches go one after the other: 20 names make the ranges 0 to 8, 8 to 16 and 16 to 20. A
  // failed batch marks its own bots and the next one still goes ahead; a cancel ends the loop.
  void spawn() {
    const Scenario& s = plan_.scenario;
    for (std::size_t from = 0; from < plan_.names.size(); from += kSpawnBatch) {
      if (cancel_.is_cancelled()) break;
      const std::size_t to = std::min(plan_.names.size(), from + kSpawnBatch);
      BotSpawnRequest request{.server = s.server,
                              .names = {plan_.names.begin() + static_cast<std::ptrdiff_t>(from),
                                        plan_.names.begin() + static_cast<std::ptrdiff_t>(to)},
                              .join_timeout_s = s.join_timeout_s,
                              .packs = s.packs,
                              .heap_mb = s.heap_mb};
      // The task takes copies of the host pointer and the request, since a cancel can end this
      // loop turn while the spawn is still using them.
      auto handle = async::spawn_blocking([host = host_, request] { return host->spawn_bots(request); });
      core::Result<BotSpawn> spawned = joined(handle, async::Until(cancel_));
      // A canceled batch's spawn goes on; the run's end waits for it, so the
      // stop of the run's owner finds what it started.
      if (!handle.is_finished()) canceled_spawn_ = std::move(handle);
      if (spawned) {
        for (const SpawnedBot& c : spawned->started)
          if (auto i = bot_named(c.name)) {
            bots_[*i].client_id = c.client_id;
            bots_[*i].join_ms = c.join_ms;
          }
        for (const UnspawnedBot& f : spawned->failed)
          if (auto i = bot_named(f.name)) bots_[*i].join_error = f.reason;
      } else {
        // The whole call failed, so its error goes to each bot of the batch; these names come from
        // the plan itself and match exactly.
        const std::string text = error_text(spawned.error());
        for (BotReport& bot : bots_)
          if (std::find(request.names.begin(), request.names.end(), bot.name) != request.names.end())
            bot.join_error = text;
      }
      show_join_states();
      emit();
    }
    // Covers the bots of batches that were not requested and those the host named in neither list,
    // so that from here on a bot without a client has an error.
    const bool canceled = cancel_.is_cancelled();
    for (BotReport& bot : bots_)
      if (!bot.client_id && !bot.join_error)
        bot.join_error = canceled ? "canceled before it joined" : "didn't join";
    show_join_states();
    for (std::size_t i = 0; i < bots_.size(); ++i)
      if (bots_[i].client_id && !bots_[i].join_error) joined_.push_back(i);
  }

  void show_join_states() {
    run_->update([&](TestStatus& st) {
      for (std::size_t i = 0; i < std::min(st.bots.size(), bots_.size()); ++i) {
        TestBot& b = st.bots[i];
        b.client_id = bots_[i].client_id;
        if (bots_[i].join_error) {
          b.state = "not_joined";
          b.behavior_state = "failed";
          b.note = bots_[i].join_error;
        } else if (bots_[i].client_id) {
          b.state = "in_game";
        }
      }
    });
  }

  std::string first_join_error() const {
    for (const BotReport& bot : bots_)
      if (bot.join_error) return *bot.join_error;
    return "no bot";
  }

  // Two clocks are used: the status gets wall-clock milliseconds, so a duration of 60 s puts
  // ends_ms 60000 after running_ms, while deadline_ on async::Clock decides when measuring may
  // end.
  void start_running() {
    running_ms_ = core::now_unix_ms();
    deadline_ = async::Clock::now() + std::chrono::seconds(plan_.scenario.duration_s);
    run_->update([&](TestStatus& st) {
      st.running_ms = running_ms_;
      st.ends_ms = *running_ms_ + plan_.scenario.duration_s * 1000;
      st.phase = TestPhase::Running;
    });
    emit();

    const BotToolCall call = tool_call();
    if (plan_.scenario.record_packets) {
      std::vector<std::pair<std::size_t, async::JoinHandle<core::Result<Json>>>> starts;
      for (std::size_t i : joined_)
        starts.emplace_back(i, async::spawn_blocking([call, id = *bots_[i].client_id] {
                              return start_packet_recording(call, id);
                            }));
      // One limit for the whole group, not one per bot. A recording that didn't start is noted and
      // the bot still gets its behavior.
      const async::Deadline bound = async::deadline_after(kBotWorkBound);
      for (auto& [i, handle] : starts) {
        const core::Result<Json> answer = joined(handle, async::Until(bound));
        if (auto text = tool_error_text(answer))
          bots_[i].packets_error = fmt::format("the recording didn't start: {}", *text);
      }
    }

    // p counts the joined bots and i the planned ones: if Bot1 didn't join, Bot2 has p 0 and i 1.
    // The assignment goes by i, so a bot that didn't join doesn't shift the others' behaviors.
    for (std::size_t p = 0; p < joined_.size(); ++p) {
      const std::size_t i = joined_[p];
      const auto assigned = i < plan_.assignment.size() ? plan_.assignment[i] : std::nullopt;
      if (!assigned || *assigned >= plan_.scenario.behaviors.size()) {
        run_->set_bot_behavior_state(i, "idle", std::nullopt);
        continue;
      }
      const Behavior& behavior = plan_.scenario.behaviors[*assigned];
      auto dropped = std::make_shared<std::atomic<bool>>(false);
      BehaviorTask task{.call = call,
                        .client_id = *bots_[i].client_id,
                        .bot_index = i,
                        .position = p,
                        .behavior = behavior,
                        .deadline = deadline_,
                        .after_end = plan_.times.after_end,
                        .cancel = cancel_.child(),
                        .run = run_,
                        .dropped = dropped};
      tasks_.push_back(Task{.started = async::Clock::now(),
                            .bot = i,
                            .long_running = long_running(behavior),
                            .handle = async::spawn_blocking([task = std::move(task)] { return run_behavior(task); }),
                            .dropped = std::move(dropped),
                            .outcome = std::nullopt});
    }
    emit();
  }

  // Whether the task has ended, its outcome then kept; waits up to `until`.
  bool settled(Task& t, const async::Until& until) {
    if (t.outcome) return true;
    auto waited = t.handle.join(until);
    if (waited) {
      t.outcome = std::move(*waited);
      return true;
    }
    // After a time-out or a cancel the task may still be going; an abandoned one has ended without
    // a value and becomes a failed outcome.
    if (waited.error() != async::WaitError::Abandoned) return false;
    std::string why = t.handle.abandon_reason();
    if (why.starts_with(kPanicPrefix)) why.erase(0, kPanicPrefix.size());
    t.outcome = BehaviorOutcome{.ok = false, .cut = false, .ms = 0, .text = fmt::format("the behavior panicked: {}", why)};
    return true;
  }

  // A limit of now makes each check a poll. Disconnected bots are left out, so a test whose bot is
  // gone doesn't keep the run measuring.
  bool long_task_going() {
    for (Task& t : tasks_)
      if (t.long_running && !disconnected_.contains(t.bot) && !settled(t, async::Until(async::Clock::now())))
        return true;
    return false;
  }

  // Putting the index in disconnected_ makes measure pass the bot over from the next tick on, so a
  // departure is recorded once, and makes collect skip it.
  void record_disconnect(std::size_t i, const std::string& state, std::optional<std::string> reason) {
    disconnected_.insert(i);
    if (!reason) reason = host_->bot_latest_log(*bots_[i].client_id);
    const std::uint64_t now = core::now_unix_ms();
    // The comparison guards the unsigned subtraction, which would wrap if the wall clock had been
    // set back. Running at 1000 and seen at 3500 gives 2.5 s.
    const double at_s = now > *running_ms_ ? round1(static_cast<double>(now - *running_ms_) / 1000.0) : 0.0;
    bots_[i].disconnects.push_back(Disconnect{.at_s = at_s, .state = state, .reason = reason});
    run_->update([&](TestStatus& st) {
      st.disconnects += 1;
      if (i >= st.bots.size()) return;
      st.bots[i].state = state;
      st.bots[i].note = reason ? std::optional<std::string>(failure_line(*reason)) : std::nullopt;
    });
  }

  void measure() {
    // One millisecond before the start, so that a sample stamped at the start itself counts as
    // later; the zero check keeps the subtraction from wrapping.
    std::uint64_t cursor = started_ms_ > 0 ? started_ms_ - 1 : 0;
    const async::Deadline hard_end = deadline_ + plan_.times.after_end;
    for (std::uint64_t tick = 1;; ++tick) {
      // The sleep comes first, so even a run of 0 s gets one request for samples and one listing
      // unless it is canceled.
      if (!async::sleep_for(plan_.times.sample_period, cancel_) && cancel_.is_cancelled()) return;
      bool changed = false;

      std::vector<ServerStats> samples = host_->server_samples(plan_.scenario.server, cursor);
      if (!samples.empty()) {
        // Moving on to the newest sample's time keeps the next request from returning the same
        // ones; this counts on the host giving samples oldest first.
        cursor = samples.back().t;
        run_->update([&](TestStatus& st) { st.server_now = samples.back(); });
        samples_.insert(samples_.end(), samples.begin(), samples.end());
      }

      const std::vector<BenchClient> listed = host_->list_bot_clients();
      std::map<std::size_t, ClientState> seen;
      for (std::size_t i : joined_) {
        if (disconnected_.contains(i)) continue;
        const auto it = std::find_if(listed.begin(), listed.end(),
                                     [&](const BenchClient& c) { return c.id == *bots_[i].client_id; });
        if (it == listed.end()) {
          record_disconnect(i, std::string(client_state_name(ClientState::Stopped)), std::nullopt);
          changed = true;
          continue;
        }
        Figures& f = figures_[i];
        if (it->rss_mb) f.rss_max = std::max(f.rss_max, *it->rss_mb);
        if (it->cpu) {
          f.cpu_sum += *it->cpu;
          f.cpu_count += 1;
        }
        if (it->state != ClientState::Joining && it->state != ClientState::InGame) {
          record_disconnect(i, std::string(client_state_name(it->state)), it->error);
          changed = true;
          continue;
        }
        seen.emplace(i, it->state);
      }
      run_->update([&](TestStatus& st) {
        for (const auto& [i, state] : seen)
          if (i < st.bots.size()) st.bots[i].state = std::string(client_state_name(state));
      });
      // A departure goes out at once; otherwise every second tick does, so a period of 5 ms gives
      // a status about each 10 ms.
      if (changed || tick % 2 == 0) emit();

      const auto now = async::Clock::now();
      if (now >= hard_end) return;
      // Between deadline_ and hard_end the loop goes on only for a long behavior of a bot that
      // hasn't left.
      if (now >= deadline_ && !long_task_going()) return;
    }
  }

  void end_measuring() {
    if (!cancel_.is_cancelled()) {
      // One limit for the short behaviors together: once it has passed for one task there is no
      // time left for the next, hence the break.
      const async::Until until(cancel_, async::deadline_after(plan_.times.short_wait));
      for (Task& t : tasks_)
        if (!t.long_running && !settled(t, until)) break;
    }
    for (auto& [i, f] : figures_) {
      if (f.rss_max > 0) bots_[i].rss_max_mb = f.rss_max;
      if (f.cpu_count > 0) bots_[i].cpu_avg = round1(f.cpu_sum / static_cast<double>(f.cpu_count));
    }
    const bool canceled = cancel_.is_cancelled();
    std::map<std::size_t, BehaviorOutcome> outcomes;
    for (Task& t : tasks_) {
      // The last look before cutting. The value is moved out but t.outcome stays set, so
      // settle_cut_tasks passes this task over.
      if (settled(t, async::Until(async::Clock::now()))) {
        outcomes[t.bot] = std::move(*t.outcome);
        continue;
      }
      const auto ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<milliseconds>(async::Clock::now() - t.started).count());
      BehaviorOutcome cut;
      // A long behavior cut at the run's own end counts as failed; in a canceled run it is treated
      // like a short one, cut but ok.
      if (t.long_running && !canceled) {
        cut = {.ok = false,
               .cut = true,
               .ms = ms,
               .text = fmt::format("still running {} s after the run's end: cut",
                                   std::chrono::duration_cast<std::chrono::seconds>(plan_.times.after_end).count())};
        abort(t, "failed", cut.text);
      } else {
        cut = {.ok = true, .cut = true, .ms = ms, .text = "still going at the end of the run"};
        abort(t, "cut", std::nullopt);
      }
      outcomes[t.bot] = std::move(cut);
    }
    for (auto& [i, outcome] : outcomes) bots_[i].outcome = std::move(outcome);
  }

  // Stops waiting for the task: its late answer no longer reaches the status.
  void abort(Task& t, std::string_view state, std::optional<std::string> note) {
    // The flag is set inside the update, together with the final state, so that the task's late
    // answer can't come between the two.
    run_->update([&](TestStatus& st) {
      t.dropped->store(true);
      if (t.bot >= st.bots.size()) return;
      st.bots[t.bot].behavior_state = std::string(state);
      if (note) st.bots[t.bot].note = std::move(note);
    });
  }

  // Once the run is over, the cut tasks' calls end with their bots gone (or
  // their own limits), and a canceled batch's spawn with its own time-out;
  // neither outlives the run.
  void settle_cut_tasks() {
    const async::Until until(async::deadline_after(kBotWorkBound));
    (void)canceled_spawn_.join(until);
    for (Task& t : tasks_)
      if (!t.outcome) (void)t.handle.join(until);
  }

  void collect() {
    run_->update([](TestStatus& st) { st.phase = TestPhase::Collecting; });
    emit();
    const BotToolCall call = tool_call();
    std::vector<std::pair<std::size_t, async::JoinHandle<core::Result<PacketCollection>>>> jobs;
    for (std::size_t i : joined_) {
      if (disconnected_.contains(i)) continue;
      PacketCollectionTask task{.call = call,
                                .client_id = *bots_[i].client_id,
                                .bot_name = bots_[i].name,
                                .record_packets = plan_.scenario.record_packets,
                                .stall_ms = plan_.scenario.stall_ms,
                                .run_dir = plan_.dir};
      jobs.emplace_back(i, async::spawn_blocking([task = std::move(task)]() -> core::Result<PacketCollection> {
                          return collect_bot_packets(task);
                        }));
    }
    const async::Deadline bound = async::deadline_after(kBotWorkBound);
    for (auto& [i, handle] : jobs) {
      auto got = joined(handle, async::Until(bound));
      if (!got) {
        bots_[i].packets_error = error_text(got.error());
        continue;
      }
      bots_[i].packets = std::move(got->packets);
      bots_[i].recording = std::move(got->recording);
      // Replaced only by an error of the collection's own, so the note of a recording that didn't
      // start otherwise stays.
      if (got->packets_error) bots_[i].packets_error = std::move(got->packets_error);
    }
  }

  void stop_bots() {
    run_->update([](TestStatus& st) { st.phase = TestPhase::Stopping; });
    emit();
    // Stops by name, not by known client id, so clients of a failed or canceled batch that the
    // host already lists are stopped too. Both sides are lowered, since the host may change the
    // case.
    std::set<std::string> names;
    for (const std::string& n : plan_.names) names.insert(base::lower_ascii(n));
    std::vector<async::JoinHandle<core::Status>> stops;
    for (const BenchClient& c : host_->list_bot_clients())
      if (names.contains(base::lower_ascii(c.name)))
        stops.push_back(async::spawn_blocking([host = host_, id = c.id]() -> core::Status {
          host->stop_bot(id);
          return {};
        }));
    const async::Deadline bound = async::deadline_after(kBotWorkBound);
    for (auto& handle : stops) (void)joined(handle, async::Until(bound));
  }

  Report finish() {
    std::uint64_t after = started_ms_ > 0 ? started_ms_ - 1 : 0;
    if (!samples_.empty()) after = samples_.back().t;
    std::vector<ServerStats> last = host_->server_samples(plan_.scenario.server, after);
    samples_.insert(samples_.end(), last.begin(), last.end());

    report_.bots = std::move(bots_);
    const std::uint64_t ended_ms = core::now_unix_ms();
    report_.ended_at = core::now_rfc3339();
    Report final_report = finish_report(std::move(report_), plan_.scenario,
                                        RunFacts{.samples = std::move(samples_),
                                                 .started_ms = started_ms_,
                                                 .running_ms = running_ms_,
                                                 .ended_ms = ended_ms,
                                                 .canceled = canceled_});
    // Both texts are made before the write, so the warning about a failed write reaches the
    // returned report but neither text.
    const std::string json_text = write_report_json(final_report);
    const std::string markdown = render_report_md(final_report);
    const core::Status written = write_report_files(plan_.dir, json_text, markdown);
    if (!written)
      final_report.warnings.push_back(fmt::format("the report couldn't be written: {}", error_text(written.error())));

    run_->update([&](TestStatus& st) {
      st.phase = TestPhase::Done;
      st.verdict = final_report.verdict;
      st.summary = final_report.summary;
      st.error = final_report.error;
      for (std::size_t i = 0; i < std::min(st.bots.size(), final_report.bots.size()); ++i) {
        // A bot that left keeps the state it left with, such as menu; one still shown in game has
        // been through the stops.
        if (st.bots[i].state == "in_game") st.bots[i].state = "stopped";
        if (!st.bots[i].note && final_report.bots[i].packets_error) st.bots[i].note = final_report.bots[i].packets_error;
      }
    });
    emit();
    // Comes after the last emit, so whoever waits for this signal finds the final status already
    // sent.
    run_->finish();
    return final_report;
  }

  // plan_ and sink_ are references, which holds because run_bot_test's caller keeps both alive
  // until run returns.
  const RunPlan& plan_;
  std::shared_ptr<BotHost> host_;
  const RunSink& sink_;
  std::shared_ptr<RunShared> run_;
  core::async::CancelToken cancel_;

  Report report_;
  std::vector<BotReport> bots_;
  std::vector<std::size_t> joined_;
  std::vector<Task> tasks_;
  async::JoinHandle<core::Result<BotSpawn>> canceled_spawn_;
  std::set<std::size_t> disconnected_;
  std::map<std::size_t, Figures> figures_;
  std::vector<ServerStats> samples_;
  std::uint64_t started_ms_ = 0;
  // Empty until start_running. record_disconnect reads it without a check, which holds as measure,
  // its one caller, runs after that step.
  std::optional<std::uint64_t> running_ms_;
  async::Deadline deadline_{};
  bool canceled_ = false;
};

}  // namespace

Report run_bot_test(const RunPlan& plan, const std::shared_ptr<BotHost>& host, const RunSink& sink,
                    const std::shared_ptr<RunShared>& run) {
  return Runner(plan, host, sink, run).run();
}

}  // namespace varu::dev
