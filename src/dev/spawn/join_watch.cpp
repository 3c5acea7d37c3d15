/*
 * Reads a dev server's log to tell whether a player arrived or why it was turned away, and builds
 * the landing check for proxy joins on the first of these. That check watches the log, and only if
 * the player doesn't show up does it run the `then` command through the client and watch once
 * more. Both watches count from the client's start.
 */
#include "dev/spawn/join_watch.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "core/async/clock.h"
#include "core/async/wait.h"
#include "core/command_error.h"
#include "core/util/split.h"
#include "core/util/utf8.h"
#include "dev/clients/client_tools.h"
#include "dev/clients/steward_sessions.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_log.h"

namespace varu::dev {

namespace {

core::CoreError elsewhere(std::string message, std::optional<std::string> detail = std::nullopt) {
  return core::CoreError::area("dev_client_elsewhere", std::move(message), {}, std::move(detail));
}

}  // namespace

std::string join_line_pattern(std::string_view player) {
  return fmt::format("\\b{}\\b.*(joined the game|logged in with entity id)", RE2::QuoteMeta(player));
}

bool watch_join_in_server_log(DevManager& manager, std::string_view server_id, std::string_view player,
                              std::string_view started_at, std::chrono::milliseconds limit, const JoinWaits& waits) {
  const auto deadline = core::async::deadline_after(limit);
  const LogQuery query{.tail = 5, .grep = join_line_pattern(player), .since = std::string(started_at), .raw = true};
  while (true) {
    if (auto answer = server_log(manager, server_id, query)) {
      if (!answer->lines.empty()) return true;
      if (answer->text && answer->text->find(player) != std::string::npos) return true;
    }
    // Checked after the look, so a limit of 0 still gives one look. With 8 s and a poll of 500 ms
    // the looks fall at about 0, 0.5 and so on up to 8 s.
    if (core::async::Clock::now() >= deadline) return false;
    (void)core::async::sleep_for(waits.log_poll);
  }
}

std::optional<std::string> server_side_reason(const ServerLogAnswer& answer, std::string_view player) {
  std::optional<std::string_view> line;
  if (!answer.text) {
    if (!answer.lines.empty()) line = answer.lines.back().text;
  } else {
    for (std::string_view l : core::split_lines(*answer.text)) {
      if (l.find(player) != std::string_view::npos) {
        line = l;
        break;
      }
    }
  }
  if (!line) return std::nullopt;
  std::string_view reason = *line;
  if (const auto at = reason.find("): "); at != std::string_view::npos) {
    reason.remove_prefix(at + 3);
  } else if (const auto lost = reason.find("lost connection: "); lost != std::string_view::npos) {
    reason.remove_prefix(lost + 17);
  }
  return std::string(core::trim_unicode(reason));
}

core::Status check_backend_landing(DevManager& manager, const TestClient& client, const JoinCheck& check,
                                   const JoinWaits& waits) {
  const std::string& name = client.name();
  const std::string started_at = client.fixed().started_at;
  if (watch_join_in_server_log(manager, check.server_id, name, started_at, waits.landing, waits)) return {};
  if (!check.then) {
    return core::fail(elsewhere(fmt::format(
        "{} got in through {} but not onto {}: the proxy sent it elsewhere. Say how to move there in varu-dev.yml "
        "(join: {{ then: \"server {{id}}\" }}).",
        name, check.proxy, check.target)));
  }
  // Returns the readiness error as it is, before any command is sent.
  const auto endpoint = VARU_TRY(client_ready(client));
  const std::string couldnt = fmt::format("{} couldn't run /{} to reach {}.", name, *check.then, check.target);
  auto result = proxy_tool_call(*endpoint, "", "", "client_run_command",
                                Json{{"command", *check.then}, {"wait_ms", 1500}}, waits.then_call);
  if (!result) return core::fail(elsewhere(couldnt, core::error_detail(result.error())));
  const std::string text = tool_result_text(*result);
  // The call went through but the tool reported an error, so its own text becomes the detail.
  if (!check_tool_error(*result)) return core::fail(elsewhere(couldnt, text));
  // Still counted from the client's start, so an arrival between the first watch and the command
  // isn't missed.
  if (watch_join_in_server_log(manager, check.server_id, name, started_at, waits.landing_after_then, waits)) return {};
  return core::fail(elsewhere(
      fmt::format("{} ran /{} but didn't reach {} within {} s.", name, *check.then, check.target,
                  std::chrono::duration_cast<std::chrono::seconds>(waits.landing_after_then).count()),
      text));
}

}  // namespace varu::dev
