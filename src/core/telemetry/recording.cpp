/*
 * Takes checked usage events into the shared queue and gets that queue uploaded or saved. The
 * timer and the exit flush both upload through send_usage_data. The exit flush and the id reset
 * end with save_usage_queue, which acts only when the state is marked dirty.
 */
#include "core/telemetry/recording.h"

#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/telemetry/upload.h"
#include "core/util/time.h"

namespace varu::core::telemetry {

void record_usage_event(Telemetry& telemetry, UsageEvent event) {
  Record record = usage_event_props(event, now_rfc3339());
  // A value here is the reason for refusing the record; no value lets it through.
  if (auto reason = usage_event_name(record)) {
    log::debug("varu_core::telemetry", "usage data: {} left out ({})", record.name, *reason);
    return;
  }
  telemetry.with_state([&](TelemetryState& s) { append_event(s, std::move(record)); });
}

void usage_data_timer(std::shared_ptr<Telemetry> telemetry, async::CancelToken stop, TimerPeriods periods) {
  auto wait = periods.first;
  while (async::sleep_for(wait, stop)) {
    send_usage_data(*telemetry, stop);
    wait = periods.then;
  }
}

void usage_data_exit_flush(std::shared_ptr<Telemetry> telemetry, std::chrono::steady_clock::duration limit) {
  async::CancelToken stop;
  // The token and the pointer are captured by value because the run can outlive this function once
  // the limit passes.
  auto run = async::spawn_blocking([telemetry, stop] { send_usage_data(*telemetry, stop); });
  if (!run.join(async::Until::timeout(limit))) stop.cancel();
  // Forced, because save_usage_queue returns at once on a clean state.
  telemetry->with_state([](TelemetryState& s) { s.dirty = true; });
  save_usage_queue(*telemetry);
}

void install_id_reset(Telemetry& telemetry) {
  std::string id = create_install_id(telemetry.root_dir());
  telemetry.with_state([&](TelemetryState& s) {
    s.installation_id = std::move(id);
    s.queue.clear();
    ++s.generation;
    s.dirty = true;
  });
  save_usage_queue(telemetry);
  log::info(log::kFeedbackTarget, "the install id was reset");
}

}  // namespace varu::core::telemetry
