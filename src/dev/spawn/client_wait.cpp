#include "dev/spawn/client_wait.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "core/async/cancel_token.h"
#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "core/util/split.h"
#include "core/util/utf8.h"
#include "dev/clients/client_watch.h"
#include "dev/clients/run_record.h"
#include "dev/console/logs.h"
#include "dev/manager/server_log.h"

namespace varu::dev {

namespace {

namespace async = core::async;

constexpr std::string_view kPackHint =
    " It was loading the server's resource packs: one bigger than its memory cap (heap_mb plus room for the "
    "textures) has it killed, so try a bigger heap_mb.";

// What the disconnect watch found, handed over once.
struct Found {
  std::mutex mutex;
  std::string lines;
};

// The states that end the state wait at once.
bool settled(ClientState s) {
  return s == ClientState::InGame || s == ClientState::Stopped || s == ClientState::Crashed;
}

// Every `poll`, while the client joined and is in the menu or joining, its
// disconnect lines; `found` fires once some turned up.
void watch_disconnects(std::shared_ptr<TestClient> client, std::shared_ptr<Found> out, async::CancelToken stop,
                       async::CancelToken found, std::chrono::milliseconds poll) {
  const std::filesystem::path dir = client->dir();
  while (async::sleep_for(poll, stop)) {
    const ClientState s = client->state();
    if (!client->joined() || (s != ClientState::Menu && s != ClientState::Joining)) continue;
    if (auto lines = client_disconnect_summary(dir)) {
      std::lock_guard lock(out->mutex);
      out->lines = std::move(*lines);
      found.cancel();
      return;
    }
  }
}

enum class StateEnd { Settled, TimedOut, Disconnected };

StateEnd end_of(async::WaitError e) {
  if (e == async::WaitError::Cancelled) return StateEnd::Disconnected;
  if (e == async::WaitError::TimedOut) return StateEnd::TimedOut;
  return StateEnd::Settled;  // the entry is gone: judge by its last state
}

// A client in the menu that never reported joining is on its way in, or
// back from a join refused so fast that its "joining" came and went between
// two reads of its connection file (a kick at login takes a tenth of a
// second; the exit watcher reads the file every 250 ms). The game's log
// tells them apart: its connect line stays. Marks the client joined when
// the line is there.
bool tried_to_join(TestClient& client) {
  if (client.joined()) return true;
  if (client.dir().empty() || !client_log_shows_connect(client.dir())) return false;
  client.mark_joined();
  return true;
}

// The state watch: until the client is in game, stopped, crashed, or back
// in the menu after joining for longer than the grace (a menu that turns
// into anything else within it goes back to waiting). In the menu before
// any join the client's log is looked at every `disconnect_poll` for a join
// tried meanwhile.
StateEnd watch_state(TestClient& client, async::Deadline deadline, const async::CancelToken& found,
                     const JoinWaits& waits) {
  auto rx = client.watch_state();
  while (true) {
    auto got = rx.wait_for([](ClientState s) { return settled(s) || s == ClientState::Menu; },
                           async::Until(found, deadline));
    if (!got) return end_of(got.error());
    if (settled(*got)) return StateEnd::Settled;
    if (!tried_to_join(client)) {
      const async::Deadline look_again = std::min(deadline, async::deadline_after(waits.disconnect_poll));
      auto moved = rx.wait_for([](ClientState s) { return s != ClientState::Menu; }, async::Until(found, look_again));
      if (!moved && !(moved.error() == async::WaitError::TimedOut && async::Clock::now() < deadline))
        return end_of(moved.error());
      continue;
    }
    auto left = rx.wait_for([](ClientState s) { return s != ClientState::Menu; },
                            async::Until(found, async::deadline_after(waits.menu_grace)));
    if (!left) {
      if (left.error() == async::WaitError::Cancelled) return StateEnd::Disconnected;
      return StateEnd::Settled;  // still in the menu after the grace
    }
    if (client.state() == ClientState::Menu) return StateEnd::Settled;
  }
}

core::CoreError failure(std::string code, std::string message, std::string detail) {
  return core::CoreError::area(std::move(code), std::move(message), {}, std::move(detail));
}

std::string first_line(std::string_view text) {
  const auto lines = core::split_lines(text);
  return lines.empty() ? std::string() : std::string(lines.front());
}

}  // namespace

core::Status wait_client_in_game(DevManager& manager, const std::shared_ptr<TestClient>& client,
                                 std::chrono::seconds limit, const std::optional<JoinCheck>& check,
                                 const JoinWaits& waits) {
  const auto deadline = async::deadline_after(limit);
  async::CancelToken stop;
  async::CancelToken found;
  auto lines = std::make_shared<Found>();
  auto watcher = async::spawn_blocking(
      [client, lines, stop, found, poll = waits.disconnect_poll] { watch_disconnects(client, lines, stop, found, poll); });
  const StateEnd end = watch_state(*client, deadline, found, waits);
  stop.cancel();
  (void)watcher.join(async::Until::forever());

  const std::string& name = client->name();
  const std::string& target = client->fixed().setup.target;
  if (end == StateEnd::Disconnected) {
    std::string seen;
    {
      std::lock_guard lock(lines->mutex);
      seen = lines->lines;
    }
    return core::fail(failure(
        "dev_client_join_failed",
        fmt::format("{} was disconnected while joining {}: {}", name, target, core::trim_unicode(first_line(seen))),
        seen));
  }

  const ClientState s = client->state();
  if (s == ClientState::InGame) {
    if (!check) return {};
    return check_backend_landing(manager, *client, *check, waits);
  }

  ClientLogExcerpt excerpt = client_log_excerpt(client->dir());
  std::optional<std::string> reason = excerpt.disconnect;
  const auto& server_id = client->fixed().setup.server_id;
  if (s == ClientState::Menu && server_id) {
    const LogQuery query{.tail = 3,
                         .grep = fmt::format("(Disconnecting {}\\b|\\b{}\\b.*lost connection)", name, name),
                         .raw = true};
    if (auto answer = server_log(manager, *server_id, query)) {
      if (auto said = server_side_reason(*answer, name)) reason = std::move(said);
    }
  }

  if (end == StateEnd::TimedOut) {
    return core::fail(failure("dev_client_timeout",
                              fmt::format("{} wasn't in game after {} s (it was {}).", name, limit.count(),
                                          state_description(s)),
                              excerpt.tail));
  }
  if (s == ClientState::Menu) {
    std::string said = reason ? first_line(*reason) : std::string();
    if (said.empty()) said = "it went back to the menu";
    return core::fail(failure("dev_client_join_failed", fmt::format("{} couldn't join {}: {}", name, target, said),
                              fmt::format("{}\n---\n{}", reason.value_or(std::string()), excerpt.tail)));
  }
  const ClientInfo fixed = client->fixed();
  const bool hint = fixed.setup.loads_packs && fixed.sandbox == Sandbox::Systemd;
  const auto report = client->error();
  return core::fail(failure("dev_client_crashed",
                            fmt::format("{} stopped before getting in game.{}", name, hint ? kPackHint : ""),
                            report && !report->empty() ? *report : excerpt.tail));
}

}  // namespace varu::dev
