/*
 * Checks the reading of console lines and the matching of catalogue games against tables of inputs
 * and expected results. The line tests compare whole optionals, so a wrong kind, a wrong host and
 * a result where none is due all fail. The batch test builds on the same phrases to show which
 * line wins. The game tests need no network or files, as they fill in the catalogue records by
 * hand.
 */
#include "app/play/play_activity.h"

#include <gtest/gtest.h>

namespace varu::app {
namespace {

using Kind = PlayTarget::Kind;

std::optional<PlayTarget> server(std::string host) { return PlayTarget{.kind = Kind::Server, .host = std::move(host)}; }
const std::optional<PlayTarget> kMenu = PlayTarget{.kind = Kind::None};
const std::optional<PlayTarget> kSingle = PlayTarget{.kind = Kind::Singleplayer};
// Empty: the line shows no activity. `kMenu` holds a value, so the two never compare equal.
const std::optional<PlayTarget> kNone;

TEST(ReadActivity, LinesAndWhatTheyShow) {
  // A prefix that passes each check: the time starts with a digit, and a '/' stands before "]: ".
  const std::string prefix = "[12:34:56] [Render thread/INFO]: ";
  struct Case {
    std::string line;
    std::optional<PlayTarget> want;
  };
  // Limits are tried from both sides: a host of 255 bytes passes and one of 256 doesn't, and a
  // time part of 32 bytes is taken off while one of 33 leaves the line whole. Port 70000 fails
  // because 16 bits end at 65535.
  const Case cases[] = {
      {prefix + "Connecting to 192.0.2.10, 25565", server("192.0.2.10")},
      {"Connecting to 192.0.2.10, 25565", server("192.0.2.10")},
      {"[12:34:56.789] [main/INFO]:   Connecting to play.example.net, 25565  ", server("play.example.net")},
      // The message is trimmed first, so a bare ", " at its end is gone.
      {"Connecting to play.example.net, ", kNone},
      {"Connecting to play.example.net, +25565", server("play.example.net")},
      {"Connecting to a,b, 25565", server("a,b")},  // split at the last ", "
      {"Connecting to a, b, 25565", kNone},
      {"Connecting to play.example.net, 70000", kNone},
      {"Connecting to play.example.net, +", kNone},
      {"Connecting to play.example.net, -1", kNone},
      {"Connecting to play.example.net, 25565 ", server("play.example.net")},
      {"Connecting to play.example.net, 25 565", kNone},
      {"Connecting to play.example.net:25565", kNone},  // no ", "
      {"Connecting to play example.net, 25565", kNone},
      {"Connecting to play\u3000example.net, 25565", kNone},  // Unicode white space
      {"Connecting to , 25565", kNone},
      {"Connecting to " + std::string(256, 'a') + ", 1", kNone},
      {"Connecting to " + std::string(255, 'a') + ", 1", server(std::string(255, 'a'))},
      // A second bracket without a '/' is no prefix: the whole line is the message.
      {"[12:34:56] [Render thread INFO]: Connecting to 192.0.2.10, 25565", kNone},
      {"[x12:34:56] [Render thread/INFO]: Stopping server", kNone},  // the time must start with a digit
      {"[" + std::string(33, '1') + "] [main/INFO]: Stopping server", kNone},
      {"[" + std::string(32, '1') + "] [main/INFO]: Stopping server", kMenu},
      {prefix + "Stopping server", kMenu},
      {prefix + "Stopping server now", kNone},
      {prefix + "Starting integrated minecraft server version 1.21.1", kSingle},
      {prefix + "Stopping singleplayer server as player logged out", kMenu},
      {prefix + "Client disconnected with reason: Disconnected", kMenu},
      {prefix + "Couldn't connect to server", kMenu},
      {prefix + "Couldn't connect to server: timed out", kNone},
      {prefix + "Couldn't connect to world", kMenu},
      {prefix + "Loaded 12 recipes", kNone},
      {"", kNone},
  };
  // The line is printed on failure, since it is all that tells the cases apart.
  for (const auto& c : cases) EXPECT_EQ(read_activity(c.line), c.want) << c.line;
}

TEST(ReadActivity, ABatchCountsItsLatestRecognisedLine) {
  // Read from the end: the recipes line shows nothing, the stopping line gives the menus, and the
  // connecting line is not reached.
  const game::logs::LogBatch batch{{.text = "Connecting to play.example.net, 25565"},
                                   {.text = "[12:00:00] [Server thread/INFO]: Stopping singleplayer server"},
                                   {.text = "Loaded 12 recipes"}};
  EXPECT_EQ(latest_activity(batch), kMenu);
  // An unrecognised line after the connection doesn't clear the server.
  EXPECT_EQ(latest_activity({{.text = "Connecting to play.example.net, 25565"}, {.text = "Loaded 12 recipes"}}),
            server("play.example.net"));
  EXPECT_EQ(latest_activity({{.text = "nothing"}}), kNone);
}

TEST(CatalogueGame, MatchesItsAddressesInAsciiFormIgnoringCaseAndTrailingDots) {
  // The main address has capitals and a trailing dot, so both sides need normalising. The modes
  // cover an address that is absent, one beyond ASCII, and one with an empty label. That last one
  // is only reached by hosts that match none before it, such as "other.example".
  online::VaruGame game{.name = "Skyways",
                        .tagline = "Fly",
                        .address = "Play.Skyways.example.",
                        .modes = {{.address = std::nullopt}, {.address = "bücher.example"}, {.address = "bad..label"}}};
  struct Case {
    std::string host;
    bool want;
  };
  // "xn--bcher-kva.example" is the ASCII form of the second mode's address. The longer name ending
  // in ".net" guards against matching by prefix, and "..." is empty once its dots are dropped.
  const Case cases[] = {
      {"play.skyways.example", true},
      {" PLAY.SKYWAYS.EXAMPLE.. ", true},
      {"xn--bcher-kva.example", true},
      {"XN--BCHER-KVA.EXAMPLE.", true},
      {"bücher.example", false},  // the host is compared as given
      {"other.example", false},
      {"play.skyways.example.net", false},
      {"", false},
      {"...", false},
  };
  for (const auto& c : cases) EXPECT_EQ(game_matches_host(game, c.host), c.want) << c.host;
}

TEST(CatalogueGame, CardTakesTheIconBeforeTheArt) {
  // The icon is left unset here, so the card falls back to the art.
  online::VaruGame game{.name = "Skyways", .tagline = "Fly", .art_url = "https://cdn.example/art.png"};
  EXPECT_EQ(game_presence_card(game), (PresenceCard{.name = "Skyways", .tagline = "Fly",
                                                    .image_url = "https://cdn.example/art.png"}));
  // Set but empty: the art is still there, yet the card must carry the empty icon.
  game.icon_url = "";
  game.website_url = "https://skyways.example";
  EXPECT_EQ(game_presence_card(game), (PresenceCard{.name = "Skyways", .tagline = "Fly", .image_url = "",
                                                    .website_url = "https://skyways.example"}));
}

}  // namespace
}  // namespace varu::app
