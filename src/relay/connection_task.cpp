/*
 * Runs relay sessions one after another until a stop, a refusal or a failed TLS setup ends the
 * task. The resume code, the last share info and the stop bell live outside the loop and are lent
 * to each session by pointer, so what one session leaves there is what the next one starts from.
 * Each session's end is turned into one published state, and only a lost session leads to a wait
 * and another round.
 */
#include "relay/connection_task.h"

#include <fmt/format.h>

#include "core/async/wait.h"
#include "core/log.h"
#include "relay/session.h"
#include "relay/stop_bell.h"

namespace varu::relay {

namespace {

constexpr std::string_view kTarget = "varu_relay::client";

core::TextResult<std::shared_ptr<TlsClientConfig>> set_up_tls(const std::optional<Fingerprint>& fingerprint) {
  if (fingerprint) return TlsClientConfig::pinned(*fingerprint);
  // The task runs on the blocking pool, so it reads the roots itself; the
  // stop is seen by the first session.
  return TlsClientConfig::system_roots();
}

}  // namespace

std::string retry_text(std::chrono::milliseconds d) {
  // Whole seconds only: 2000 ms gives "2s", 1500 ms gives "1500ms".
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

void relay_connection_task(const RelayConfig& config, std::optional<Fingerprint> fingerprint,
                           std::shared_ptr<StateSender> state, std::shared_ptr<GuestTable> guests, StopReceiver stop) {
  auto tls = set_up_tls(fingerprint);
  if (!tls) {
    state->send(RelayState::failed(tls.error()));
    return;
  }
  const RelayTargets targets = RelayTargets::of(config);
  StopBell bell(std::move(stop));
  std::optional<std::string> resume = config.resume;
  std::optional<RelayShareInfo> last;
  std::chrono::milliseconds backoff = config.timings.backoff_first;
  QuicSettings quic;
  quic.keep_alive = config.timings.keep_alive;

  for (;;) {
    SessionInputs in{*tls, quic, &config, &resume, &last, state.get(), guests.get(), &bell, &targets};
    const SessionEnd end = relay_session(in);
    // Done before the end is looked at, so on every path the table is emptied before the new state
    // is published.
    guests->clear();
    if (end.kind == SessionEnd::Kind::Stopped) {
      state->send(RelayState::off());
      return;
    }
    if (end.kind == SessionEnd::Kind::Refused) {
      core::log::write(core::log::Level::Warn, kTarget, "relay share refused", {{"error", end.text}});
      state->send(RelayState::failed(end.text));
      return;
    }
    if (end.was_ready) backoff = config.timings.backoff_first;
    if (core::log::enabled(core::log::Level::Debug, kTarget))
      core::log::write(core::log::Level::Debug, kTarget, "relay lost",
                       {{"error", end.text}, {"retry_in", retry_text(backoff)}});
    state->send(RelayState::reconnecting(end.text, last));
    const auto waited = core::async::sleep_for(backoff, bell.token());
    // A stop during the wait ends the task without another session.
    if (!waited && waited.error() == core::async::WaitError::Cancelled) {
      state->send(RelayState::off());
      return;
    }
    // With a first wait of 1 s and a most of 5 s, sessions lost in a row wait 1, 2, 4, 5 and 5 s.
    backoff = std::min(backoff * 2, config.timings.backoff_max);
  }
}

}  // namespace varu::relay
