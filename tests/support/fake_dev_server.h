// A fake Minecraft dev server for the bench's process tests: one Java class,
// `FakeServer`, compiled at test time with the system JDK 17 and packed as
// a jar. It runs in its working folder like a server does:
// - reads `server.properties` (`server-port`, `enable-rcon`, `rcon.port`,
//   `rcon.password`) and binds the game port on 127.0.0.1;
// - prints server-style lines ("[12:00:00 INFO]: Enabling Demo v1", "Done
//   (1.234s)! For help, type "help""), in colour when FAKE_SERVER_COLOR is
//   set, and copies them to `logs/latest.log`;
// - reads console commands from standard input: stop, list, spigot:tps,
//   paper:mspt, tick query (its namespaced form is unknown), save-off,
//   save-all flush, save-on, throw (an error with a stack trace), crash N
//   (exits with N), ignore-stop (from then on stop and SIGTERM do nothing),
//   lines N (prints N numbered lines), big N (one line of N letters), say
//   TEXT, stall (stops reading the console);
// - writes a world, `world/level.dat` (kept when there) and
//   `world/session.lock`, and confirms "save-all flush" with "Saved the
//   game" unless FAKE_SERVER_SAVE_SILENT is set;
// - serves Source RCON on its RCON port, a long reply in several packets.
// Environment: FAKE_SERVER_READY_MS (the wait before the Done line, 0 when
// unset), FAKE_SERVER_EXIT ("code:ms", exit with code after ms, before the
// Done line when it comes first), FAKE_SERVER_PLUGINS (comma-separated
// plugin names to enable, "Demo" when unset), FAKE_SERVER_ENABLE_MS (time
// each plugin takes to enable). `server.properties` keys of its own:
// `fake-plugins=folder` enables the plugin of each jar descriptor in
// `plugins/` instead (the `name:` of paper-plugin.yml or plugin.yml, in
// file-name order), `fake-plugin-errors` (comma-separated names) logs an
// ERROR line "Error occurred while enabling {name} v1.0" for those,
// `fake-offline-banner=true` prints the offline-mode warning lines,
// `fake-ready-after=PATH` holds the Done line until that file exists, and
// `fake-plugman=true` answers "plugman reload {name}" (on the console and
// over RCON) with the one line "{name} has been reloaded.", after the ERROR
// line of a failing plugin.
//
// Game-port mode (`fake-game-port=true` in `server.properties`, the line
// `fake-game-port = true` in a proxy's `velocity.toml`, or FAKE_SERVER_GAME
// set): the game port is served by minecraft-protocol's server
// (tests/peers/minecraft, version `fake-game-version`, else
// FAKE_SERVER_GAME_VERSION, else 1.20.4), which lets offline players into
// play and prints their joins and disconnects as a server does ("Tester1
// joined the game", "Disconnecting Tester1 (/127.0.0.1:…): …"), honouring
// the last `white-list` line of `server.properties` and `whitelist.json`
// (console: `whitelist add|remove NAME`, `whitelist on|off`, `whitelist
// list`). A folder with `velocity.toml` and no `server.properties` is a
// stand-in Velocity proxy: it binds velocity.toml's `bind` port, joins each
// player under its name to the first backend of its `[servers]` try list
// (relaying no game traffic), and on the player's chat command `server ID`
// moves it to that backend.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/unique_fd.h"
#include "core/error.h"

namespace varu::testing {

// A jar holding FakeServer (built once per run), or nothing when no
// JDK is installed.
std::optional<std::filesystem::path> fake_dev_server_jar();

struct FakeServerProps {
  std::uint16_t port = 0;
  std::optional<std::uint16_t> rcon_port;
  std::string rcon_password = "secret";
};

// Writes `server.properties` into a server folder.
void write_fake_server_properties(const std::filesystem::path& dir, const FakeServerProps& props);

// A port on 127.0.0.1 that was free a moment ago, below the kernel's
// ephemeral range and handed to no other of this user's test processes
// while this one runs. Each port is locked in its file in
// `port_lock_folder()`; it throws, with the reason, when that folder is
// refused.
std::uint16_t free_loopback_port();

// The folder of this user's port locks, /tmp/varu-test-ports-<uid>: in /tmp
// whatever TMPDIR says, so that runs with temporary folders of their own
// still keep their ports apart.
std::filesystem::path port_lock_folder();

// Opens `folder` as a folder of port locks, made with mode 0700 when
// missing. Refused, in words naming the folder and the reason, when it is a
// link or not a folder, belongs to another user, or others can write in it.
core::TextResult<base::UniqueFd> open_port_lock_folder(const std::filesystem::path& folder);

// The lock of one port in a folder of port locks: held while this lives,
// and its file removed when it goes.
class PortLock {
 public:
  // Locks the file of `port` in the open `folder`, making it when missing.
  // errno when it can't: EWOULDBLOCK when another process holds it, ELOOP
  // for a link, EINVAL for anything but a plain file, ESTALE when the name
  // was removed or made again meanwhile, ENOENT when the folder was removed.
  static std::expected<PortLock, int> take(int folder, std::uint16_t port);
  ~PortLock();
  PortLock(PortLock&&) noexcept = default;
  PortLock& operator=(PortLock&&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  PortLock(base::UniqueFd folder, base::UniqueFd fd, std::uint16_t port)
      : folder_(std::move(folder)), fd_(std::move(fd)), port_(port) {}

  base::UniqueFd folder_;
  base::UniqueFd fd_;
  std::uint16_t port_ = 0;
  pid_t owner_ = ::getpid();
};

}  // namespace varu::testing
