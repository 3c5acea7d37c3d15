// The shared input of Discord presence: what the launcher wants shown (the
// running game, or the idle launcher with the page the user is on) and
// whether presence is switched on, kept in one cell with a version counter.
//
// The writing side is the `PresenceHandle`, kept in the application's
// managed state; the presence task owns the reading side. A write moves the
// version on and wakes the task only when the value really changes (games
// compare field by field), so several writes between two reads are seen as
// one. When the handle goes, the cell closes and the task ends. Without a
// handle (presence is off for the run) every setter does nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/thread_annotations.h"
#include "core/async/clock.h"

namespace varu::online {

// A known server the game is on, as presence shows it.
struct PresenceServer {
  std::string title;
  std::string subtitle;
  std::optional<std::string> icon_url;
  std::optional<std::string> page_url;
  bool operator==(const PresenceServer&) const = default;
};

struct PresencePlayer {
  std::string name;
  std::string uuid;  // with or without hyphens
  bool operator==(const PresencePlayer&) const = default;
};

struct PresenceLocation {
  enum class Kind { Menus, Singleplayer, Server };
  Kind kind = Kind::Menus;
  std::string address;  // for a server, as the play side recorded it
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

// The launcher page: 0 for any page without a text of its own, then
// "games", "library", "servers", "mods", "modpacks", "resourcepacks",
// "shaders", "datapacks" as 1 to 8.
using PresencePage = std::uint8_t;

struct PresenceIdle {
  PresencePage page = 0;
  bool operator==(const PresenceIdle&) const = default;
};
struct PresenceUnset {
  bool operator==(const PresenceUnset&) const = default;
};
using PresenceActivity = std::variant<PresenceUnset, PresenceIdle, PresenceGame>;

struct PresenceInput {
  PresenceActivity activity;
  PresencePage page = 0;  // the page the front end last reported
  bool enabled = true;
  bool operator==(const PresenceInput&) const = default;
};

// What wakes the presence task: a changed input or an event of its reader;
// `signals` counts them. The task waits on it through the runtime's clock
// (core::async::Clock), and notes in `waiting` what it waits for, so that a
// test moving a manual clock can tell when the task has nothing left to do.
struct PresenceWake {
  struct Waiting {
    std::uint64_t seen = 0;  // the signals the task had seen
    std::optional<core::async::Deadline> deadline;
  };
  std::mutex mutex;
  std::condition_variable_any cv;
  std::uint64_t signals = 0;
  std::optional<Waiting> waiting;  // the task's wait now, if it waits
  void signal();
  // Waits until a signal past `seen` came, or until the calling thread's
  // clock reaches the deadline.
  void wait(std::uint64_t seen, std::optional<core::async::Deadline> deadline);
};

class PresenceCell {
 public:
  PresenceCell(PresenceInput initial, std::shared_ptr<PresenceWake> wake)
      : wake_(std::move(wake)), value_(std::move(initial)) {}

  // Changes a copy of the value; stores it, moves the version on and wakes
  // the task only when it differs. Nothing once the cell is closed.
  void update(const std::function<void(PresenceInput&)>& change);
  // The current value and its version.
  std::pair<PresenceInput, std::uint64_t> read() const;
  std::uint64_t version() const;
  // The writing side is gone.
  bool closed() const;
  void close();

 private:
  std::shared_ptr<PresenceWake> wake_;
  mutable base::Mutex mutex_;
  PresenceInput value_ VARU_GUARDED_BY(mutex_);
  std::uint64_t version_ VARU_GUARDED_BY(mutex_) = 0;
  bool closed_ VARU_GUARDED_BY(mutex_) = false;
};

// The writing side. Destroying it closes the cell.
class PresenceHandle {
 public:
  explicit PresenceHandle(std::shared_ptr<PresenceCell> cell) : cell_(std::move(cell)) {}
  ~PresenceHandle() { cell_->close(); }
  PresenceHandle(const PresenceHandle&) = delete;
  PresenceHandle& operator=(const PresenceHandle&) = delete;

  PresenceCell& cell() const { return *cell_; }
  // The reading side's share of the cell.
  std::shared_ptr<PresenceCell> shared_cell() const { return cell_; }
  PresenceInput value() const { return cell_->read().first; }
  std::uint64_t version() const { return cell_->version(); }

 private:
  std::shared_ptr<PresenceCell> cell_;
};

// A handle over a new cell (and a new wake when none is given).
std::shared_ptr<PresenceHandle> make_presence_handle(PresenceInput initial,
                                                     std::shared_ptr<PresenceWake> wake = nullptr);

// The page code of a front-end page name (exact, case-sensitive); 0 for
// any other name.
PresencePage parse_presence_page(std::string_view name);

// The setters; each does nothing without a handle.
// Sets the page, and the idle activity's page when idle.
void presence_set_page(PresenceHandle* handle, PresencePage page);
void presence_set_enabled(PresenceHandle* handle, bool enabled);
void presence_set_playing(PresenceHandle* handle, PresenceGame game);
// The idle activity with the current page.
void presence_set_idle(PresenceHandle* handle);

}  // namespace varu::online
