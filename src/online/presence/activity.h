// The activity object Discord shows on the user's profile, built from the
// presence input: the launcher page while no game runs, the game (instance,
// version and loader, server or world, the player's head, links) while one
// does. Pure: no I/O, no failure; every doubtful value is left out or
// replaced by one of the Discord application's asset keys ("varu", the
// launcher's logo, and "minecraft", the game's picture). Its members, and
// those of "assets" and of each button, come in ascending key order.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "online/presence/input.h"

namespace varu::online {

// The two outside addresses of the activity.
struct PresenceLinks {
  std::string download_url;  // the web site's download page
  std::string avatar_base;   // followed by "/avatar/{uuid}/128"
};

// From the endpoints table: the maker's site with "/launcher", and the
// avatar service.
PresenceLinks presence_links();

// The activity of an `Idle` or `Playing` input (never `Unset`).
nlohmann::json build_activity(const PresenceActivity& activity, const PresenceLinks& links);

// At most `limit` UTF-16 units: the text itself when it fits, else the
// characters that fit in `limit` - 1 units, trailing white space removed,
// then "…".
std::string truncate_utf16(std::string_view text, std::size_t limit);

// {"label", "url"}, the label cut to 32 units.
nlohmann::json activity_button(std::string_view label, std::string_view url);

// An https URL of at most `byte_limit` bytes, without user or password,
// whose host is a public internet name.
bool is_button_url(std::string_view text, std::size_t byte_limit);

// An http or https URL of at most 2048 bytes with a host and without user
// or password.
bool is_web_link(std::string_view text);

}  // namespace varu::online
