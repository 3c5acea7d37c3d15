// What the player is doing, read from the game's console lines (in the
// menus, in a singleplayer world, on a server), and the catalogue games of
// the maker's service as presence shows them: whether a server host is one
// of theirs, and the card presence takes from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/play/play_state.h"
#include "game/logs/log_batch.h"
#include "online/catalogue/records.h"

namespace varu::app {

// The activity one console line shows, if any: back in the menus (`None`),
// in a world of its own, or connecting to a server (its host: 1 to 255
// bytes, no white space). The game's prefix ("[time] [thread/LEVEL]: ") is
// taken off first when the line has one.
std::optional<PlayTarget> read_activity(std::string_view line);

// The activity of a batch of console lines: its latest line that shows one.
std::optional<PlayTarget> latest_activity(const game::logs::LogBatch& lines);

// True when the host (trimmed, trailing dots dropped) is the game's address
// or one of its modes' addresses in ASCII form (IDNA), ignoring ASCII case
// and trailing dots. An address that has no ASCII form is skipped.
bool game_matches_host(const online::VaruGame& game, std::string_view host);

struct PresenceCard {
  std::string name;
  std::string tagline;
  std::optional<std::string> image_url;  // the icon when there is one, else the art
  std::optional<std::string> website_url;
  bool operator==(const PresenceCard&) const = default;
};
PresenceCard game_presence_card(const online::VaruGame& game);

}  // namespace varu::app
