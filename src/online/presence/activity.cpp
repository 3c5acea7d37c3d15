/*
 * Turns the presence input into the JSON of one activity. `build_activity` picks the idle or the
 * playing builder by the variant's type, and both end with the launcher's download button. Free
 * text passes through `cut`, and outside URLs through `is_button_url`, before they enter the
 * object; what fails is left out or replaced by an asset key. The builders keep no state and take
 * their links as a parameter, so equal input gives an equal activity.
 */
#include "online/presence/activity.h"

#include <optional>

#include "base/ascii.h"
#include "core/endpoints.h"
#include "core/util/url_parts.h"
#include "core/util/utf8.h"
#include "online/server_address.h"

namespace varu::online {

namespace {

using nlohmann::json;

// Both limits count UTF-16 units, as `truncate_utf16` does, not bytes or characters.
constexpr std::size_t kTextLimit = 128;
constexpr std::size_t kLabelLimit = 32;
constexpr std::string_view kLogo = "varu";
constexpr std::string_view kGame = "minecraft";
constexpr std::string_view kLauncherName = "Varu Launcher";
constexpr std::string_view kDownloadLabel = "Get Varu Launcher";

// The page number is the index, so the order matters: page 3 must stay "Choosing a server".
constexpr std::string_view kIdleTexts[] = {"In the launcher",        "Choosing a game",   "In the Library",
                                           "Choosing a server",      "Browsing mods",     "Browsing modpacks",
                                           "Browsing resource packs", "Browsing shaders", "Browsing data packs"};

// Counts decoded characters, not bytes; a sequence that doesn't decode counts as one step too.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += core::utf8_decode_at(text, i).length) ++n;
  return n;
}

// The text trimmed and cut to `limit`; nothing when under 2 characters.
std::optional<std::string> cut(std::string_view text, std::size_t limit = kTextLimit) {
  // Trimming comes first so that outer blanks neither use up the limit nor count toward the
  // minimum: " A " becomes "A" and is dropped.
  std::string s = truncate_utf16(core::trim_unicode(text), limit);
  if (char_count(s) < 2) return std::nullopt;
  return s;
}

std::string game_line(const PresenceGame& g) {
  std::string line = "Minecraft " + std::string(core::trim_unicode(g.game_version));
  const std::string loader = base::lower_ascii(core::trim_unicode(g.loader));
  // Without a mod loader the mod count is left out too, even when it is set.
  if (loader.empty() || loader == "vanilla") return line;
  std::string name;
  // Known loaders get their usual spelling. Others show in lower case, and one too short for `cut`
  // ends the line here, without the mod count.
  if (loader == "fabric") name = "Fabric";
  else if (loader == "forge") name = "Forge";
  else if (loader == "neoforge") name = "NeoForge";
  else if (loader == "quilt") name = "Quilt";
  else if (auto other = cut(loader)) name = *other;
  else return line;
  line += " \xC2\xB7 " + name;
  // An absent count equals no number, so neither branch runs; zero adds nothing either.
  if (g.mod_count == 1u) line += " \xC2\xB7 1 mod";
  else if (g.mod_count && *g.mod_count >= 2) line += " \xC2\xB7 " + std::to_string(*g.mod_count) + " mods";
  return line;
}

// Dashes are dropped and letters lowered, so both written forms of a UUID give the same URL.
// Anything but 32 hex digits gives none, which also keeps other characters out of the path.
std::optional<std::string> avatar_url(const PresencePlayer& player, const PresenceLinks& links) {
  std::string hex;
  for (char c : player.uuid)
    if (c != '-') hex += base::to_ascii_lower(c);
  if (hex.size() != 32 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  return links.avatar_base + "/avatar/" + hex + "/128";
}

json idle_activity(PresencePage page, const PresenceLinks& links) {
  // A page past the end of the table shows the first text.
  const std::string_view text = page < std::size(kIdleTexts) ? kIdleTexts[page] : kIdleTexts[0];
  return json{{"type", 0},
              {"details", text},
              {"assets", {{"large_image", kLogo}, {"large_text", kLauncherName}}},
              {"buttons", json::array({activity_button(kDownloadLabel, links.download_url)})},
              {"instance", false}};
}

json playing_activity(const PresenceGame& g, const PresenceLinks& links) {
  json a = json::object();
  // Set only when the player is on a server, showing it is allowed and its details are known. This
  // one pointer decides between server and instance for the title, the pictures and the extra
  // button. It points into `g`.
  const PresenceServer* server =
      g.location.kind == PresenceLocation::Kind::Server && g.show_server && g.server ? &*g.server : nullptr;

  if (auto details = cut(server ? server->title : g.instance_name)) a["details"] = *details;

  // Stays as it is when the server may not be shown or its address doesn't normalize, so the line
  // then reveals no host. The host needs only `show_server`, not the server's details.
  std::string state = "On a server";
  switch (g.location.kind) {
    case PresenceLocation::Kind::Menus: state = "In the menus"; break;
    case PresenceLocation::Kind::Singleplayer: state = "Singleplayer"; break;
    case PresenceLocation::Kind::Server:
      if (g.show_server)
        if (auto host = normalize_server_address(g.location.address)) state = "On " + *host;
      break;
  }
  if (auto s = cut(state)) a["state"] = *s;

  json assets = json::object();
  if (server) {
    assets["large_image"] = server->icon_url && is_button_url(*server->icon_url, 300) ? *server->icon_url
                                                                                      : std::string(kLogo);
    if (auto text = cut(server->subtitle)) assets["large_text"] = *text;
    else if (auto title = cut(server->title)) assets["large_text"] = *title;
    if (server->page_url && is_button_url(*server->page_url, 256)) assets["large_url"] = *server->page_url;
  } else {
    switch (g.artwork.kind) {
      case PresenceArtwork::Kind::Minecraft: assets["large_image"] = kGame; break;
      case PresenceArtwork::Kind::Launcher: assets["large_image"] = kLogo; break;
      // A pack whose icon is missing or refused falls back to the game's picture, not to the logo.
      case PresenceArtwork::Kind::Pack:
        assets["large_image"] = g.artwork.icon_url && is_button_url(*g.artwork.icon_url, 300) ? *g.artwork.icon_url
                                                                                              : std::string(kGame);
        if (g.artwork.page_url && is_button_url(*g.artwork.page_url, 256)) assets["large_url"] = *g.artwork.page_url;
        break;
    }
    if (auto text = cut(game_line(g))) assets["large_text"] = *text;
  }
  // The small picture is the player's head when allowed and valid. Otherwise it is the logo,
  // unless the large picture already shows that.
  std::optional<std::string> avatar;
  if (g.player && g.show_skin) avatar = avatar_url(*g.player, links);
  if (avatar) {
    assets["small_image"] = *avatar;
    if (auto name = cut(g.player->name)) assets["small_text"] = *name;
  } else if (assets["large_image"] != kLogo) {
    assets["small_image"] = kLogo;
    assets["small_text"] = kLauncherName;
  }
  a["assets"] = std::move(assets);

  json buttons = json::array();
  // The limit here is 512 bytes but 256 for `large_url`, so a page URL of 300 bytes gets a button
  // and no link on the picture.
  if (server && server->page_url && is_button_url(*server->page_url, 512) && is_web_link(*server->page_url))
    buttons.push_back(activity_button("Play " + server->title, *server->page_url));
  buttons.push_back(activity_button(kDownloadLabel, links.download_url));
  a["buttons"] = std::move(buttons);
  a["timestamps"] = json{{"start", g.started_at}};
  a["type"] = 0;
  a["status_display_type"] = 2;
  a["instance"] = false;
  return a;
}

}  // namespace

PresenceLinks presence_links() {
  const auto& e = core::Endpoints::process();
  return {e.base(core::Endpoint::MakerSite) + "/launcher", e.base(core::Endpoint::Avatars)};
}

std::string truncate_utf16(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto step = core::utf8_decode_at(text, i);
    // Characters above U+FFFF take a surrogate pair, two units; undecodable bytes count one unit
    // per step.
    units += step.ok && step.code_point > 0xFFFF ? 2 : 1;
    i += step.length;
  }
  if (units <= limit) return std::string(text);
  // The counter starts at 1 to keep room for the ellipsis. With "abcdef" and limit 4, "abc" brings
  // it to 4 and "d" would make 5, so the cut falls after "abc".
  std::size_t counter = 1, end = 0;
  while (end < text.size()) {
    const auto step = core::utf8_decode_at(text, end);
    const std::size_t add = step.ok && step.code_point > 0xFFFF ? 2 : 1;
    if (counter + add > limit) break;
    counter += add;
    end += step.length;
  }
  std::string_view part = text.substr(0, end);
  // White space at the end of the kept part goes.
  while (!part.empty()) {
    // Steps back over continuation bytes (10xxxxxx) to the start of the last character. The loop
    // ends at the first one that isn't white space or doesn't decode cleanly up to the end.
    std::size_t p = part.size() - 1;
    while (p > 0 && (static_cast<unsigned char>(part[p]) & 0xC0) == 0x80) --p;
    const auto step = core::utf8_decode_at(part, p);
    if (!step.ok || p + step.length != part.size() || !core::unicode_space(step.code_point)) break;
    part.remove_suffix(step.length);
  }
  return std::string(part) + "\xE2\x80\xA6";
}

json activity_button(std::string_view label, std::string_view url) {
  return json{{"label", truncate_utf16(label, kLabelLimit)}, {"url", url}};
}

bool is_button_url(std::string_view text, std::size_t byte_limit) {
  if (text.size() > byte_limit) return false;
  auto parts = core::parse_url_parts(text);
  if (!parts || parts->scheme != "https" || !parts->user.empty() || !parts->password.empty() || parts->host.empty())
    return false;
  // The normalizer does the host check: it turns down names such as "localhost" and IP literals.
  return normalize_server_address(parts->host).has_value();
}

bool is_web_link(std::string_view text) {
  if (text.size() > 2048) return false;
  auto parts = core::parse_url_parts(text);
  return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty() &&
         parts->user.empty() && parts->password.empty();
}

json build_activity(const PresenceActivity& activity, const PresenceLinks& links) {
  if (const auto* game = std::get_if<PresenceGame>(&activity)) return playing_activity(*game, links);
  if (const auto* idle = std::get_if<PresenceIdle>(&activity)) return idle_activity(idle->page, links);
  // Any other input gives JSON null, not an empty object.
  return nullptr;
}

}  // namespace varu::online
