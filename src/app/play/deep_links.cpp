/*
 * Takes link text through to the page as a `deep_link` event. Sign-in callbacks are taken out
 * first, repeats are dropped, and what is left is sent at once or queued until `deep_links_ready`.
 * The queue's mutex covers its ready flag, its waiting payloads and the last link seen; events are
 * sent after it is released. Codes carried by a link are written to the join code file by a
 * background job.
 */
#include "app/play/deep_links.h"

#include <fmt/format.h>

#include "app/app_events.h"
#include "app/background_jobs.h"
#include "app/core_state.h"
#include "app/play/online_state.h"
#include "app/play/play_state.h"
#include "base/check.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/log.h"
#include "core/overload.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "game/instance/join.h"
#include "game/instance/join_codes.h"
#include "online/account/browser_sign_in.h"
#include "online/account/sign_in_callback.h"
#include "online/deep_link.h"

namespace varu::app {

namespace {

constexpr std::string_view kTarget = "varu_launcher_lib::deep_link";
// Counted from the last link let through, as a dropped repeat doesn't renew it: with one link at 0
// s, 1.5 s and 2.5 s, the second is dropped and the third passes. A different link in between
// takes the remembered place, so the first passes again at once.
constexpr auto kRepeatWindow = std::chrono::seconds(2);

// Text for the log. `{:?}` quotes and escapes the link's strings, so a line break inside one can't
// split the log line.
std::string debug_form(const core::DeepLinkAction& action) {
  const auto opt = [](const std::optional<std::string>& v) { return v ? fmt::format("Some({:?})", *v) : "None"; };
  return std::visit(
      core::Overload{
          [&](const core::DeepLinkPlay& p) {
            return fmt::format("Play {{ game: {:?}, party: {}, referral: {} }}", p.game, opt(p.party), opt(p.referral));
          },
          [&](const core::DeepLinkJoin& j) {
            return fmt::format("Join {{ address: {:?}, referral: {}, invite: {} }}", j.address, opt(j.referral),
                               opt(j.invite));
          },
          [&](const core::DeepLinkInstallModpack& m) {
            return fmt::format("InstallModpack {{ project_id: {:?}, version_id: {} }}", m.project_id, opt(m.version_id));
          },
          [](const core::DeepLinkShare& s) { return fmt::format("Share {{ code: {:?} }}", s.code); },
          [](const core::DeepLinkUnknown&) { return std::string("Unknown"); },
      },
      action);
}

void send_deep_link(desktop::App& app, const std::string& payload) {
  auto core = app.state().try_get<CoreState>();
  if (!core || !core->events()) return;
  (*core->events())("deep_link", payload);
}

// The catalogue game's server address.
core::Result<std::string> catalogue_game_address(Online& state, std::string_view game) {
  auto found = VARU_TRY(online::find_varu_game(state.service(), game));
  return std::move(found.address);
}

}  // namespace

// The action is parsed from the whole trimmed text; only the text reported with it is cut to
// kMaxDeepLinkChars.
ReadDeepLink read_deep_link(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode(text);
  const std::string_view reported = core::utf8_first_chars(trimmed, kMaxDeepLinkChars);
  // A link is read as UTF-8 first: one that isn't is no link of ours, and
  // its text, only shown, has each ill-formed part replaced.
  if (!core::utf8_valid(trimmed)) return ReadDeepLink{core::DeepLinkUnknown{}, core::utf8_lossy(reported)};
  return ReadDeepLink{online::parse_deep_link(trimmed), std::string(reported)};
}

void handle_deep_link(desktop::App& app, std::string_view text) {
  // Sign-in callbacks go to the waiting browser sign-in and no further;
  // without the online account they are dropped.
  if (auto account = app.state().try_get<online::VaruAccount>()) {
    if (online::varu_sign_in_callback(*account, text)) return;
  } else if (online::parse_sign_in_callback(text)) {
    return;
  }
  auto online = app.state().try_get<Online>();
  if (!online) return;
  ReadDeepLink link = read_deep_link(text);
  core::log::info(kTarget, "varu:// link: {}", debug_form(link.action));
  // Compact, with non-ASCII text kept as it is. The `replace` handler puts a replacement character
  // for ill-formed UTF-8, where the default one would throw.
  std::string payload = app_event_payload(DeepLinkEvent{link.url, link.action})
                            .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

  DeepLinkQueue& queue = online->deep_links();
  bool ready = false;
  {
    base::MutexLock lock(queue.mutex);
    // A steady clock, so setting the system time neither stretches nor cuts the repeat window.
    const auto now = std::chrono::steady_clock::now();
    if (queue.last && queue.last->first == link.url && now - queue.last->second < kRepeatWindow) return;
    queue.last.emplace(link.url, now);
    // Copied under the lock, since the flag may change once it is released; the send below goes by
    // this copy.
    ready = queue.ready;
    // Once the front end is ready nothing waits: `deep_links_ready` sent
    // what did.
    VARU_DCHECK(!ready || queue.pending.empty());
    if (!ready) {
      // A full queue gives up its oldest link for the newest, so its length never passes
      // kMaxPending.
      if (queue.pending.size() >= DeepLinkQueue::kMaxPending) queue.pending.pop_front();
      queue.pending.push_back(payload);
    }
  }
  // Done before the ready check, so a link that has to wait still gets its codes kept.
  keep_link_codes(app, link.action);
  if (!ready) return;
  send_deep_link(app, payload);
  bring_launcher_back(app);
}

// Goes through all the arguments and handles each link among them in order; the others are
// ignored.
void route_second_launch(desktop::App& app, const std::vector<std::string>& args) {
  for (const auto& arg : args)
    if (online::is_varu_link(arg)) handle_deep_link(app, arg);
}

void deep_links_ready(desktop::App& app) {
  auto online = app.state().try_get<Online>();
  if (!online) return;
  DeepLinkQueue& queue = online->deep_links();
  std::deque<std::string> waiting;
  {
    base::MutexLock lock(queue.mutex);
    // Set in the same locked step that empties the queue. Were the two apart, a link could be
    // queued after the swap and stay there, or find the flag set with payloads still waiting.
    queue.ready = true;
    waiting.swap(queue.pending);
  }
  for (const auto& payload : waiting) send_deep_link(app, payload);
}

void deep_links_page_ended(desktop::App& app) {
  auto online = app.state().try_get<Online>();
  if (!online) return;
  DeepLinkQueue& queue = online->deep_links();
  base::MutexLock lock(queue.mutex);
  // Links that come from now on are queued until the next `deep_links_ready`. The last link stays
  // remembered, so a repeat within the window is still dropped.
  queue.ready = false;
}

void keep_link_codes(desktop::App& app, const core::DeepLinkAction& action) {
  std::optional<std::string> game, referral, invite;
  std::string address;
  if (const auto* play = std::get_if<core::DeepLinkPlay>(&action)) {
    // A play link can carry only a referral, so without one there is nothing to write and no job
    // is started.
    if (!play->referral) return;
    game = play->game;
    referral = play->referral;
  } else if (const auto* join = std::get_if<core::DeepLinkJoin>(&action)) {
    if (!join->referral && !join->invite) return;
    address = join->address;
    referral = join->referral;
    invite = join->invite;
  } else {
    return;
  }
  // The job may run after the caller's action is gone, so it holds copies of the strings; the app
  // is held by pointer and must outlive the job.
  desktop::App* a = &app;
  // The codes are written to a file: off the worker pool, a task of the
  // app's background jobs.
  spawn_background_job(app, [a, game, address, referral, invite] {
    record_join_codes(*a, game, address, referral, invite);
  });
}

// A play link comes with a game and an empty address, and the catalogue supplies the server; a
// join link comes with its address and no game.
void record_join_codes(desktop::App& app, const std::optional<std::string>& game, const std::string& address,
                       const std::optional<std::string>& referral, const std::optional<std::string>& invite) {
  auto online = app.state().try_get<Online>();
  if (!online) return;
  std::string server = address;
  if (game) {
    auto found = catalogue_game_address(*online, *game);
    if (!found) {
      core::log::info(kTarget, "link code for {} not kept: {}", *game, found.error().to_string());
      return;
    }
    server = std::move(*found);
  }
  std::optional<std::string> ref, id;
  // Each code is checked by itself: a malformed referral is left out while a valid invite from the
  // same link is still kept.
  if (referral && game::is_join_code(*referral, game::kMaxReferralChars)) ref = referral;
  if (invite && game::is_join_code(*invite, game::kMaxInviteChars)) id = invite;
  const std::string cleaned = game::clean_address(server);
  if (cleaned.empty() || (!ref && !id)) return;

  JoinCodeStore& store = online->join_codes();
  core::Status written;
  {
    // Held from the load to the write. Two jobs that both loaded the old file would otherwise each
    // write their own version, and the later write would lose the other's codes.
    auto guard = store.lock.lock(core::async::Until::forever());
    game::JoinCodes codes = game::load_join_codes(store.path);
    game::update_join_codes(codes, cleaned, ref, id, core::now_unix_ms());
    written = core::write_atomic(store.path, game::join_codes_text(codes));
  }
  if (!written)
    core::log::warn(kTarget, "link code for {} not kept: {}", server,
                    core::error_detail(written.error()).value_or(std::string()));
}

}  // namespace varu::app
