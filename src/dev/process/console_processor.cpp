/*
 * Turns the raw text from a run's channel into numbered lines in the store, and those into
 * readiness, exception and log events. One loop does this on the calling thread, waking for a line
 * or for its 100 ms tick. Storing comes first, because the later steps work on the stored line.
 */
#include "dev/process/console_processor.h"

#include <re2/re2.h>

#include <chrono>

#include "core/async/clock.h"
#include "core/util/time.h"
#include "dev/process/run_file.h"

namespace varu::dev {

namespace {

using namespace std::chrono_literals;

// Takes an empty group too, so a tracker's result can be passed straight in.
void publish_group(const AttachedRun& run, std::optional<ExceptionGroup> group, const RunEventSink& sink) {
  if (group && sink) sink(ExceptionEvent{run.server_id, std::move(*group)});
}

void note_ready(AttachedRun& run, const ConsoleLine& line, const RunEventSink& sink) {
  if (!run.ready || !std::holds_alternative<RunStarting>(run.status())) return;
  if (!re2::RE2::PartialMatch(line.text, *run.ready)) return;
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run.start_instant)
          .count());
  // The status may have changed since the check above, so it is tested again inside the update; a
  // run that is no longer starting stays as it is and no event goes out.
  const bool changed = run.update_status([&](const RunStatus& s) -> std::optional<RunStatus> {
    if (!std::holds_alternative<RunStarting>(s)) return std::nullopt;
    return RunRunning{ms};
  });
  if (!changed) return;
  run.set_startup_ms(ms);
  publish_server_state(run, sink, ms, std::nullopt);
  if (run.run_folder) {
    update_run_file(run.run_file_lock, *run.run_folder, [&](RunFile& f) { f.startup_ms = ms; });
  }
}

}  // namespace

void flush_log_batch(const std::string& server_id, std::vector<ConsoleLine>& batch, const RunEventSink& sink) {
  if (batch.empty()) return;
  if (sink) sink(LogEvent{server_id, std::move(batch)});
  // A moved-from vector has no specified content, and without a sink nothing was moved at all.
  batch.clear();
}

void process_console_lines(AttachedRun& run, LineChannel& channel, const RunEventSink& sink) {
  std::vector<ConsoleLine> batch;
  // One reading of the clock after each receive serves the whole turn: the
  // lines come by the hundred thousand. The tick and the quiet period are
  // the runtime's clock's, as the channel's wait is.
  auto now = core::async::Clock::now();
  auto last_line = now;
  auto next_tick = now + 100ms;
  bool quiet_closed = true;  // nothing pending since the last quiet check
  while (true) {
    if (now >= next_tick) {
      next_tick = now + 100ms;
      flush_log_batch(run.server_id, batch, sink);
      // Looked at on ticks only, so a group closes 400 to about 500 ms after the last line.
      if (!quiet_closed && now - last_line >= 400ms) {
        quiet_closed = true;
        run.with_tracker([&](ExceptionTracker& t) { publish_group(run, t.close(), sink); });
      }
    }
    ConsoleText text;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now);
    // The cast cuts less than a millisecond to 0, which would make the loop spin until the tick.
    const auto got = channel.receive(text, std::max(wait, 1ms));
    now = core::async::Clock::now();
    if (got == LineChannel::Status::Ended) break;
    if (got == LineChannel::Status::Empty) continue;
    ConsoleLine line = run.store->append(text.text, text.err, core::now_unix_ms());
    last_line = now;
    quiet_closed = false;
    note_ready(run, line, sink);
    run.with_tracker([&](ExceptionTracker& t) { publish_group(run, t.track(line), sink); });
    batch.push_back(std::move(line));
    if (batch.size() >= kLogBatch) flush_log_batch(run.server_id, batch, sink);
  }
  // No further tick comes, so the open group and the remaining lines go out here.
  run.with_tracker([&](ExceptionTracker& t) { publish_group(run, t.close(), sink); });
  flush_log_batch(run.server_id, batch, sink);
}

}  // namespace varu::dev
