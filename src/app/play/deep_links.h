// Routing of `varu://` links, wherever they come from (the command line of
// this start, a second start, the desktop's link handler, the control
// endpoint): sign-in callbacks go to the online account's waiting sign-in
// and no further; every other link becomes a `deep_link` event for the
// front end, held in the queue of `Online` until the front end is ready,
// and the codes a play or join link carries are kept for that server
// (`join-codes.json`). The same link twice within two seconds counts once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/deep_link_action.h"
#include "desktop/app.h"

namespace varu::app {

inline constexpr std::size_t kMaxDeepLinkChars = 2048;

// The action of the trimmed text and the `url` it is reported with (the
// trimmed text, at most 2048 characters). A text that isn't UTF-8 is an
// unknown link, its `url` the text with each ill-formed part replaced by
// U+FFFD.
struct ReadDeepLink {
  core::DeepLinkAction action;
  std::string url;
};
ReadDeepLink read_deep_link(std::string_view text);

// Routes one link. Short and synchronous: never waits on the network or a
// file. Any thread.
void handle_deep_link(desktop::App& app, std::string_view text);

// The arguments of a second start that are `varu://` links (any case),
// each routed in order; other arguments are ignored.
void route_second_launch(desktop::App& app, const std::vector<std::string>& args);

// The front end is ready: the waiting links are sent, oldest first, and
// every later link at once. Called by `app_ready`, on every call.
void deep_links_ready(desktop::App& app);

// The front end's page ended (its web process did) and loads again: links
// wait once more, for that page's `app_ready`.
void deep_links_page_ended(desktop::App& app);

// Starts keeping the link's codes in the background (a play link's
// referral, a join link's referral and invite); returns at once.
void keep_link_codes(desktop::App& app, const core::DeepLinkAction& action);

// The background work of `keep_link_codes`: `game` names a catalogue game
// (its server's address is looked up), else `address` is the server.
// Failures are logged.
void record_join_codes(desktop::App& app, const std::optional<std::string>& game, const std::string& address,
                       const std::optional<std::string>& referral, const std::optional<std::string>& invite);

}  // namespace varu::app
