// The launcher's side of Discord presence: the activity it wants shown (the
// running game, or the idle launcher with the page the user is on) kept in
// one channel, and the two ways the play side publishes into it. The task
// that talks to the Discord client reads the channel; a publish moves the
// channel's version on only when the activity really changed. Without a
// channel (presence isn't running) publishing does nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace varu::app {

// A catalogue server the game is on, as presence shows it.
struct PresenceServer {
  std::string title;
  std::string subtitle;
  std::optional<std::string> icon_url;
  std::optional<std::string> page_url;
  bool operator==(const PresenceServer&) const = default;
};

struct PresencePlayer {
  std::string name;
  std::string uuid;
  bool operator==(const PresencePlayer&) const = default;
};

struct PresenceLocation {
  enum class Kind { Menus, Singleplayer, Server };
  Kind kind = Kind::Menus;
  std::string address;  // for a server
  bool operator==(const PresenceLocation&) const = default;
};

// Where the instance's picture comes from: the game's own, the launcher's
// logo, or the modpack's icon and page.
struct PresenceArtwork {
  enum class Kind { Minecraft, Launcher, Pack };
  Kind kind = Kind::Minecraft;
  std::optional<std::string> icon_url;
  std::optional<std::string> page_url;
  bool operator==(const PresenceArtwork&) const = default;
};

// One running game as presence shows it.
struct PresenceGame {
  std::string instance_name;
  std::string game_version;
  std::string loader;
  std::optional<PresenceServer> server;
  std::optional<PresencePlayer> player;
  PresenceLocation location;
  PresenceArtwork artwork;
  std::optional<std::uint32_t> mod_count;
  std::uint64_t started_at = 0;  // Unix milliseconds
  bool show_server = false;
  bool show_skin = false;
  bool operator==(const PresenceGame&) const = default;
};

struct PresenceIdle {
  std::uint8_t page = 0;
  bool operator==(const PresenceIdle&) const = default;
};
struct PresenceUnset {
  bool operator==(const PresenceUnset&) const = default;
};
using PresenceActivity = std::variant<PresenceUnset, PresenceIdle, PresenceGame>;

// The channel's value: the activity and the front end's current page.
struct PresenceValue {
  PresenceActivity activity;
  std::uint8_t page = 0;
  bool operator==(const PresenceValue&) const = default;
};

class PresenceChannel {
 public:
  // Replaces the activity; the version moves on (and readers wake) only
  // when it differs from the one held.
  void publish(PresenceActivity activity);
  // The idle activity with the current page.
  void publish_idle();
  void set_page(std::uint8_t page);

  PresenceValue value() const;
  // Moves on with every change; the reader sends when it differs from the
  // one it last saw.
  std::uint64_t version() const;

 private:
  void replace_locked(PresenceActivity activity);
  mutable std::mutex mutex_;
  PresenceValue value_;
  std::uint64_t version_ = 0;
};

// Publishes the playing activity; nothing without a channel.
void presence_set_playing(PresenceChannel* channel, PresenceGame game);
// Publishes the idle activity (no game runs); nothing without a channel.
void play_busy(PresenceChannel* channel);

}  // namespace varu::app
