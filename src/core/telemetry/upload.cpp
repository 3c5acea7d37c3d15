/*
 * Turns the front of the telemetry queue into JSON bodies and hands them to the sender one at a
 * time. `send_usage_data` picks a batch inside one `with_state` call, sends it outside, then
 * settles the answer in a second call. The generation number links the two calls, since the queue
 * can be replaced while the request is under way. A run that got the lock goes on to
 * `save_usage_queue` whatever ended its loop.
 */
#include "core/telemetry/upload.h"

#include "core/log.h"

namespace varu::core::telemetry {
namespace {

constexpr std::string_view kLog = "varu_core::telemetry";
// A delay beyond any useful wait, far inside what the clock can hold.
constexpr std::chrono::seconds kLongestDelay{10LL * 365 * 24 * 3600};

}  // namespace

std::string usage_upload_body(const TelemetryState& state, std::size_t n) {
  const SystemSummary& s = state.system;
  nlohmann::ordered_json body;
  body["installId"] = state.installation_id;
  body["launcherVersion"] = s.launcher_version;
  body["os"] = s.os;
  if (s.os_version) body["osVersion"] = *s.os_version;
  body["arch"] = s.arch;
  body["ramGb"] = s.ram_gb;
  if (s.gpu_vendor) body["gpuVendor"] = *s.gpu_vendor;
  body["language"] = s.language;
  auto& events = body["events"] = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < n && i < state.queue.size(); ++i) events.push_back(record_json(state.queue[i]));
  // Invalid UTF-8 turns into a replacement character; the default handler would throw out of the
  // run.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void send_usage_data(Telemetry& telemetry, const std::optional<async::CancelToken>& stop) {
  // Runs follow one another; a run told to stop while it waits does nothing.
  auto run = telemetry.send_lock.lock(stop ? async::Until(*stop) : async::Until::forever());
  if (!run) return;
  while (telemetry.sender() && !(stop && stop->is_cancelled())) {
    std::string body;
    std::size_t n = 0;
    std::uint64_t generation = 0;
    const bool ready = telemetry.with_state([&](TelemetryState& s) {
      if (!s.enabled || (s.not_before && std::chrono::steady_clock::now() < *s.not_before)) return false;
      if (drop_stale_events(s.queue)) s.dirty = true;
      if (s.queue.empty()) return false;
      n = std::min(s.queue.size(), kMaxBatchEvents);
      body = usage_upload_body(s, n);
      while (n > 1 && body.size() > kMaxBatchBytes) {
        // Halves rounding up, so `n` goes 200, 100, 50, 25, 13 and never reaches 0; a single event
        // goes out whatever its size.
        n -= n / 2;
        body = usage_upload_body(s, n);
      }
      // Kept for the answer: the batch is erased only if the queue is still the one it was read
      // from.
      generation = s.generation;
      return true;
    });
    if (!ready) break;

    const SendOutcome outcome = telemetry.sender()->send(body);

    const bool again = telemetry.with_state([&](TelemetryState& s) {
      if (outcome.kind == SendOutcome::Kind::RetryLater) {
        if (outcome.delay)
          s.not_before = std::chrono::steady_clock::now() + std::min(*outcome.delay, kLongestDelay);
        else
          s.not_before.reset();
        return false;
      }
      if (outcome.kind == SendOutcome::Kind::Refused)
        log::warn(kLog, "usage data: the server refused {} events, dropped: {}", n, outcome.message);
      // A queue emptied meanwhile (switched off, id reset) loses nothing new.
      if (s.generation == generation) {
        s.queue.erase(s.queue.begin(), s.queue.begin() + static_cast<std::ptrdiff_t>(std::min(n, s.queue.size())));
        s.dirty = true;
      }
      return true;
    });
    if (!again) break;
  }
  save_usage_queue(telemetry);
}

}  // namespace varu::core::telemetry
