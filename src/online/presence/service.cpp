/*
 * Runs presence as one loop on one thread. Each pass reads the input and takes one step: clear and
 * disconnect when switched off, try to connect when there is no connection, else send a due
 * activity or handle one reader event. Between steps it sleeps on the shared wake, which input
 * changes and the reader both signal. Only the cell and the wake are shared with other threads'
 * code; pacing and retry times belong to the task.
 */
#include "online/presence/service.h"

#include <algorithm>
#include <cstdlib>

#include "base/ascii_digits.h"
#include "core/ignore.h"
#include "core/log.h"
#include "core/util/utf8.h"

namespace varu::online {

namespace {

constexpr std::string_view kTarget = "varu_online::presence";

using namespace std::chrono_literals;
using Instant = core::async::Clock::time_point;
using Duration = core::async::Clock::duration;

constexpr Duration kFirstBackoff = 5s;
constexpr Duration kMaxBackoff = 30s;
constexpr Duration kAfterLoss = 5s;
constexpr Duration kAfterRefusal = 600s;
constexpr Duration kSpacing = 4s;
constexpr Duration kSameSpacing = 15s;

// Whether the input's activity differs from the one last sent, and the
// spacing its send keeps from the last send.
std::pair<bool, Duration> change_against(const std::optional<PresenceActivity>& last, const PresenceActivity& now) {
  // Nothing was sent over this connection yet, so even an unset activity counts as a change.
  if (!last) return {true, kSpacing};
  if (const auto* a = std::get_if<PresenceIdle>(&*last))
    if (const auto* b = std::get_if<PresenceIdle>(&now)) return {a->page != b->page, kSameSpacing};
  if (const auto* a = std::get_if<PresenceGame>(&*last))
    if (const auto* b = std::get_if<PresenceGame>(&now)) {
      // These four fields make it a new game, sent after 4 s. Any other difference, such as
      // `mod_count` going from 0 to 3, is a change within the game and waits 15 s.
      const bool new_game = a->started_at != b->started_at || a->instance_name != b->instance_name ||
                            a->show_server != b->show_server || a->show_skin != b->show_skin;
      return {!(*a == *b), new_game ? kSpacing : kSameSpacing};
    }
  if (std::holds_alternative<PresenceUnset>(*last) && std::holds_alternative<PresenceUnset>(now)) return {false, kSpacing};
  return {true, kSpacing};
}

class PresenceTask {
 public:
  PresenceTask(std::string app_id, std::shared_ptr<PresenceCell> cell, std::shared_ptr<PresenceWake> wake,
               PresenceOptions options)
      : app_id_(std::move(app_id)), cell_(std::move(cell)), wake_(std::move(wake)), options_(std::move(options)) {
    // `start_presence` builds this object inside the task, so the clock read here is that of the
    // thread that runs it.
    next_attempt_ = core::async::Clock::now();
  }

  void run() {
    for (;;) {
      // The count is taken before the input is read. A change made after the read then shows as a
      // count beyond `seen`, and the waits below don't sleep through it.
      const std::uint64_t seen = signals();
      const auto [input, version] = cell_->read();
      const bool closed = cell_->closed();
      if (!input.enabled) {
        if (connection_) {
          core::ignore(send_activity(*connection_, nullptr, options_.limits), "the connection closes next");
          connection_.reset();
        }
        // Forgotten so that the activity is sent again once presence is back on.
        last_sent_.reset();
        if (closed) return;
        wake_->wait(seen, std::nullopt);
        continue;
      }
      if (!connection_) {
        // Without a connection there is nothing to clear, so the task ends here and doesn't
        // connect first.
        if (closed) return;
        connect(seen);
        continue;
      }
      if (!connected_pass(input, seen, closed)) return;
    }
  }

 private:
  std::uint64_t signals() {
    std::lock_guard lock(wake_->mutex);
    return wake_->signals;
  }

  // The delay doubles up to the cap: 5, 10, 20, 30, 30 s. Attempts that fail at once thus start at
  // 0, 5, 15, 35, 65 and 95 s.
  void failed_attempt(Instant now) {
    next_attempt_ = now + backoff_;
    backoff_ = std::min(2 * backoff_, kMaxBackoff);
  }

  // Destroys the connection, so a reference into it, such as `events` in `connected_pass`, must
  // not be used afterwards.
  void drop(Instant now) {
    connection_.reset();
    next_attempt_ = now + kAfterLoss;
  }

  void connect(std::uint64_t seen) {
    // Taken before the search, so delays run from the start of an attempt: a handshake that fails
    // after 3 s leaves 2 s of a 5 s delay.
    const Instant now = core::async::Clock::now();
    if (now < next_attempt_) {
      // A signal can end this wait early. `next_attempt_` stays as it is, so input changes cause
      // no extra attempts.
      wake_->wait(seen, next_attempt_);
      return;
    }
    auto stream = options_.find ? options_.find() : find_discord_socket(options_.limits);
    if (!stream) return failed_attempt(now);
    const auto outcome = discord_handshake(*stream, app_id_, options_.limits);
    switch (outcome.kind) {
      case HandshakeOutcome::Kind::Ready:
        connection_ = std::make_unique<DiscordConnection>(std::move(*stream), wake_);
        core::log::info(kTarget, "connected to Discord");
        last_sent_.reset();
        backoff_ = kFirstBackoff;
        return;
      case HandshakeOutcome::Kind::Refused:
        core::log::warn(kTarget, "Discord refused the presence connection: {}", outcome.text);
        // `next_attempt_` outlives a switch off and on, so toggling presence doesn't shorten this
        // wait.
        next_attempt_ = now + kAfterRefusal;
        return;
      case HandshakeOutcome::Kind::Failed:
        return failed_attempt(now);
    }
  }

  // One pass while connected; false when the task ends.
  bool connected_pass(const PresenceInput& input, std::uint64_t seen, bool closed) {
    if (closed) {
      core::ignore(send_activity(*connection_, nullptr, options_.limits), "the connection closes next");
      connection_.reset();
      return false;
    }
    const auto [changed, spacing] = change_against(last_sent_, input.activity);
    const Instant now = core::async::Clock::now();
    // With the last send at 0 s, a page change at 1 s is due at 15 s, but a game started at 1 s is
    // due at 4 s.
    const Instant earliest = last_sent_at_ ? *last_sent_at_ + spacing : now;
    if (changed && now >= earliest) {
      const nlohmann::json activity = std::holds_alternative<PresenceUnset>(input.activity)
                                          ? nlohmann::json(nullptr)
                                          : build_activity(input.activity, options_.links);
      if (auto sent = send_activity(*connection_, activity, options_.limits); !sent) {
        core::log::debug(kTarget, "Discord connection lost while sending: {}", sent.error().text);
        drop(now);
        return true;
      }
      // Recorded only after the write succeeded. Inputs replaced before a send was due are never
      // seen here, which is how changes merge.
      last_sent_ = input.activity;
      last_sent_at_ = now;
      return true;
    }
    auto& events = connection_->events();
    // A pass takes one event at most, so the wait is skipped while more are queued. The deadline
    // is set only when a change is held back by its spacing.
    if (!events.has_event() && !events.finished())
      wake_->wait(seen, changed ? std::optional<Instant>(earliest) : std::nullopt);
    if (auto event = events.try_receive()) {
      const Instant at = core::async::Clock::now();
      switch (event->kind) {
        case ReaderEvent::Kind::Ping:
          // The Pong carries the Ping's bytes back unchanged; a failed write counts as a lost
          // connection.
          if (!send_ipc_frame(connection_->writer(), IpcOpcode::Pong, event->data, options_.limits)) drop(at);
          break;
        case ReaderEvent::Kind::Closed:
        case ReaderEvent::Kind::Lost:
          core::log::debug(kTarget, "Discord connection closed: {}", event->data);
          drop(at);
          break;
      }
    } else if (events.finished()) {
      // The reader ended without a Closed or Lost event; without this branch the loop would spin,
      // as a finished channel skips the wait.
      drop(core::async::Clock::now());
    }
    return true;
  }

  const std::string app_id_;
  std::shared_ptr<PresenceCell> cell_;
  std::shared_ptr<PresenceWake> wake_;
  PresenceOptions options_;
  std::unique_ptr<DiscordConnection> connection_;
  std::optional<PresenceActivity> last_sent_;
  // Kept across reconnects, unlike `last_sent_`, so the spacing also holds for the first send on a
  // new connection.
  std::optional<Instant> last_sent_at_;
  Instant next_attempt_;
  Duration backoff_ = kFirstBackoff;
};

}  // namespace

bool valid_discord_app_id(std::string_view id) {
  return id.size() >= 17 && id.size() <= 20 && base::is_ascii_digits(id);
}

std::optional<std::string> discord_app_id() {
  std::string_view id = kDiscordAppId;
  const char* env = std::getenv("VARU_DISCORD_APP_ID");
  // A value that isn't valid UTF-8 falls back to the built-in id, while a valid but malformed one
  // replaces it and fails the check below.
  if (env && core::utf8_valid(env)) id = env;
  id = core::trim_unicode(id);
  if (!valid_discord_app_id(id)) return std::nullopt;
  return std::string(id);
}

PresenceStart start_presence(std::string_view app_id, bool enabled, PresenceOptions options) {
  const std::string_view id = core::trim_unicode(app_id);
  // The handle and the wake are null here, so a caller must check the handle before using either.
  if (!valid_discord_app_id(id)) return {nullptr, [] {}, nullptr};
  auto wake = std::make_shared<PresenceWake>();
  auto handle = make_presence_handle(PresenceInput{.activity = PresenceUnset{}, .page = 0, .enabled = enabled}, wake);
  // The captures are moved out when the task runs, so it can run only once. It holds the cell and
  // not the handle, so releasing the handle can end the task. The id is copied because `app_id` is
  // only a view.
  auto task = [id = std::string(id), cell = handle->shared_cell(), wake, options = std::move(options)]() mutable {
    PresenceTask(std::move(id), std::move(cell), std::move(wake), std::move(options)).run();
  };
  return {std::move(handle), std::move(task), std::move(wake)};
}

}  // namespace varu::online
