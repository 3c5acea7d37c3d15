/*
 * Brings a running game to an end and strips session secrets from a text file. Control goes from
 * the stop request to SIGTERM, then to a blocking task that waits on the game's exit record and
 * comes back through the same signalling routine with SIGKILL. Both signals therefore pass the
 * same pid, presence and identity checks, made afresh each time. Hiding secrets shares no state
 * with stopping.
 */
#include "game/launch/process.h"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/ascii.h"
#include "core/async/runtime.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "game/instance/instance_config.h"
#include "game/launch/reattach.h"
#include "game/state/game.h"

namespace varu::game::launch::process {
namespace {

constexpr std::string_view kTarget = "varu_game::launch::process";

// 10000 ms gives `10s` and 700 ms gives `700ms`: a grace that isn't whole seconds keeps its
// milliseconds, so nothing is rounded away.
std::string grace_text(std::chrono::milliseconds grace) {
  if (grace.count() % 1000 == 0) return fmt::format("{}s", grace.count() / 1000);
  return fmt::format("{}ms", grace.count());
}

// The JVM copies the game's command line into its fatal-error log: the
// value after "--accessToken" is hidden there as well, so the log of a game
// whose secrets this process never knew (one found dead at start) doesn't
// keep its token either.
void hide_access_token_args(std::string& text) {
  constexpr std::string_view kFlag = "--accessToken";
  constexpr std::string_view kHidden = "<hidden>";
  std::size_t pos = 0;
  while ((pos = text.find(kFlag, pos)) != std::string::npos) {
    std::size_t value = pos + kFlag.size();
    while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
    // No blank after the flag means there is no value to hide: `--accessTokens` is another flag,
    // and a line break right after the flag ends the line.
    if (value == pos + kFlag.size()) {
      pos = value;
      continue;
    }
    std::size_t end = value;
    while (end < text.size() && !base::is_ascii_space(text[end])) ++end;
    // Markers left by the secret pass are peeled off first: `<hidden><hidden>` gives an empty word
    // and stays as it is, so a second run changes nothing.
    std::string_view word = std::string_view(text).substr(value, end - value);
    while (word.starts_with(kHidden)) word.remove_prefix(kHidden.size());
    if (!word.empty()) {
      text.replace(value, end - value, kHidden);
      end = value + kHidden.size();
    }
    pos = end;
  }
}

}  // namespace

bool signal_game(RunningGame& game, const std::filesystem::path& game_dir, int sig) {
  auto pid = game.pid();
  // As a pid_t, 0 would make kill address this process's own group, and a value above INT32_MAX
  // would turn negative and address a group or every process.
  if (!pid || *pid == 0 || *pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  bool sent = false;
  game.while_present([&] {
    if (game.adopted()) {
      if (auto why = reattach::not_the_game(*pid, game_dir, game.identity())) {
        core::log::warn(kTarget, "process {} is no longer the game of {}: not signalled ({})", *pid,
                        game.instance_id(), *why);
        return;
      }
    }
    // The group only when the game leads it: a member's group is another's.
    auto p = static_cast<pid_t>(*pid);
    // A failed getpgid gives -1, which can't equal the pid, so that case also falls back to the
    // single process.
    if (::getpgid(p) != p || ::kill(-p, sig) != 0) ::kill(p, sig);
    sent = true;
  });
  return sent;
}

core::async::JoinHandle<void> stop(const std::shared_ptr<RunningGame>& game, const Game& state,
                                   std::chrono::milliseconds grace) {
  // Flag and state are set before the signal, so an exit it causes can't come ahead of them.
  game->stop_requested().store(true);
  InstanceState old = game->exchange_state(InstanceState::Stopping);
  if (old != InstanceState::Stopping)
    state.emit_instance_state(game->instance_id(), InstanceState::Stopping, game->pid(), game->started_at());
  std::filesystem::path game_dir = instance_game_dir(state.paths(), game->instance_id());
  if (!game->has_exited()) signal_game(*game, game_dir, SIGTERM);
  return stop_watchdog(game, game_dir, grace);
}

core::async::JoinHandle<void> stop_watchdog(const std::shared_ptr<RunningGame>& game,
                                            const std::filesystem::path& game_dir, std::chrono::milliseconds grace) {
  auto exit = game->subscribe_exit();
  return core::async::spawn_blocking([game, game_dir, grace, exit]() mutable {
    auto ended = exit.wait_for([](const RunningGame::ExitValue& v) { return v.has_value(); },
                               core::async::Until::timeout(grace));
    // Only a timeout leads to the kill; an exit or any other wait error ends the task.
    if (ended || ended.error() != core::async::WaitError::TimedOut) return;
    core::log::warn(kTarget, "game {} didn't stop in {}: killing it", game->pid().value_or(0), grace_text(grace));
    signal_game(*game, game_dir, SIGKILL);
  });
}

void hide_secrets(const std::filesystem::path& path, const std::vector<std::string>& secrets) {
  auto bytes = core::read_whole_file(path);
  if (!bytes) return;
  std::string text = *bytes;
  for (const auto& secret : secrets) {
    // This also keeps out an empty secret, which find would match without `pos` moving on, so the
    // loop would never end.
    if (secret.size() < 8) continue;
    std::string out;
    std::size_t pos = 0;
    for (;;) {
      std::size_t hit = text.find(secret, pos);
      if (hit == std::string::npos) break;
      out.append(text, pos, hit - pos);
      out += "<hidden>";
      pos = hit + secret.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
  }
  hide_access_token_args(text);
  if (text == *bytes) return;
  if (auto written = core::write_atomic(path, text); !written)
    core::log::warn(kTarget, "{} still holds the session: {}", path.string(), written.error().to_string());
}

}  // namespace varu::game::launch::process
