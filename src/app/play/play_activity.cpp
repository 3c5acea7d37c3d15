/*
 * Turns console lines into play targets and compares catalogue games with a server host. A line
 * loses its prefix and outer white space, then is compared with fixed phrases; only a connecting
 * line needs further parsing, of its host and port. A batch is read backwards through the same
 * path. An empty result means the line shows nothing, which is not the same as `Kind::None`, the
 * menus. Nothing is remembered between calls.
 */
#include "app/play/play_activity.h"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/ascii.h"
#include "core/security/text_rules.h"
#include "core/util/decimal.h"

namespace varu::app {
namespace {

using core::security::trim_unicode;

// The message of a line in the game's own layout, else the whole line.
std::string_view message_of(std::string_view line) {
  if (!line.starts_with('[')) return line;
  std::string_view rest = line.substr(1);
  std::size_t cut = rest.find("] [");
  if (cut == std::string_view::npos) return line;
  std::string_view time = rest.substr(0, cut);
  // A digit must come first, so a line that opens with other bracketed text keeps its brackets and
  // matches no phrase.
  if (time.size() > 32 || time.empty() || !base::is_ascii_digit(time.front())) return line;
  rest = rest.substr(cut + 3);
  cut = rest.find("]: ");
  if (cut == std::string_view::npos || rest.substr(0, cut).find('/') == std::string_view::npos) return line;
  return rest.substr(cut + 3);
}

// Empty, or a decimal number of 16 bits with an optional leading '+'.
bool port_ok(std::string_view port) {
  return port.empty() || core::parse_decimal<std::uint16_t>(port);
}

std::optional<PlayTarget> server_of(std::string_view target) {
  // The last ", " splits: "a,b, 25565" gives the host "a,b", while "a, b, 25565" gives "a, b",
  // refused below for its space.
  std::size_t comma = target.rfind(", ");
  if (comma == std::string_view::npos || !port_ok(target.substr(comma + 2))) return std::nullopt;
  std::string_view host = trim_unicode(target.substr(0, comma));
  if (host.empty() || host.size() > 255) return std::nullopt;
  // Decoded to code points because white space beyond ASCII, such as U+3000, counts too.
  auto scalars = core::security::utf8_scalars(host);
  if (!scalars || std::any_of(scalars->begin(), scalars->end(), core::security::unicode_space)) return std::nullopt;
  return PlayTarget{.kind = PlayTarget::Kind::Server, .host = std::string(host)};
}

std::string_view without_trailing_dots(std::string_view s) {
  while (s.ends_with('.')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> ascii_form(const std::string& address) {
  char* out = nullptr;
  if (idn2_to_ascii_8z(address.c_str(), &out, IDN2_NONTRANSITIONAL) != IDN2_OK) return std::nullopt;
  // Copied first, since the library allocated `out` and it must go back through `idn2_free`.
  std::string ascii(out);
  idn2_free(out);
  return ascii;
}

}  // namespace

std::optional<PlayTarget> read_activity(std::string_view line) {
  std::string_view message = trim_unicode(message_of(line));
  constexpr std::string_view kConnecting = "Connecting to ";
  if (message.starts_with(kConnecting)) return server_of(message.substr(kConnecting.size()));
  // Compared whole, so "Stopping server now" shows nothing; phrases that a version or reason
  // follows are matched as prefixes.
  if (message == "Stopping server") return PlayTarget{.kind = PlayTarget::Kind::None};
  if (message.starts_with("Starting integrated minecraft server version "))
    return PlayTarget{.kind = PlayTarget::Kind::Singleplayer};
  if (message.starts_with("Stopping singleplayer server") || message.starts_with("Client disconnected with reason: ") ||
      message == "Couldn't connect to world" || message == "Couldn't connect to server")
    return PlayTarget{.kind = PlayTarget::Kind::None};
  return std::nullopt;
}

std::optional<PlayTarget> latest_activity(const game::logs::LogBatch& lines) {
  // The test comes before the decrement, so an empty batch ends at once instead of wrapping the
  // unsigned index.
  for (std::size_t i = lines.size(); i-- > 0;)
    if (auto activity = read_activity(lines[i].text)) return activity;
  return std::nullopt;
}

bool game_matches_host(const online::VaruGame& game, std::string_view host) {
  host = without_trailing_dots(trim_unicode(host));
  // A host of dots alone ends here, before it could equal an empty address.
  if (host.empty()) return false;
  std::vector<const std::string*> addresses{&game.address};
  for (const auto& mode : game.modes)
    if (mode.address) addresses.push_back(&*mode.address);
  for (const std::string* address : addresses) {
    auto ascii = ascii_form(*address);
    if (ascii && base::equal_ignoring_ascii_case(without_trailing_dots(*ascii), host)) return true;
  }
  return false;
}

PresenceCard game_presence_card(const online::VaruGame& game) {
  // What counts is whether the icon is set: an empty icon still wins over the art.
  return PresenceCard{.name = game.name,
                      .tagline = game.tagline,
                      .image_url = game.icon_url ? game.icon_url : game.art_url,
                      .website_url = game.website_url};
}

}  // namespace varu::app
