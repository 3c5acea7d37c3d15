// The application's play state: which instances hid the main window while
// their game runs, what each started game plays (for presence), and whether
// the window was closed while games ran, in which case the launcher quits
// after the last game. The maps are behind short mutexes of their own, held
// for one operation each.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/thread_annotations.h"
#include "core/async/mutex.h"
#include "desktop/app.h"

namespace varu::app {

// Where a game plays: nowhere known, a world of its own, or a server.
struct PlayTarget {
  enum class Kind { None, Singleplayer, Server };
  Kind kind = Kind::None;
  std::string host;  // for a server
  bool operator==(const PlayTarget&) const = default;
};

struct PlayInfo {
  std::optional<std::pair<std::string, std::string>> player;  // name and uuid, for a Microsoft account only
  PlayTarget target;
};

class PlayState {
 public:
  // Set by the window's close handling while games run (the launcher quits
  // after the last one); cleared by everything that brings the window back.
  std::atomic<bool> window_closed{false};
  // One presence refresh at a time.
  core::async::Mutex<std::monostate> refresh_lock;

  void add_hidden_for(std::string instance_id);
  // Removes the instance; true when it was there and none is left, which
  // is when the window comes back.
  bool remove_hidden_for(std::string_view instance_id);

  void set_play(const std::string& instance_id, PlayInfo info);
  void remove_play(std::string_view instance_id);
  std::optional<PlayInfo> play(std::string_view instance_id) const;
  // Sets where the instance's game plays (a new entry when it has none);
  // true when that differs from before.
  bool replace_target(const std::string& instance_id, PlayTarget target);

 private:
  mutable base::Mutex hidden_mutex_;
  std::set<std::string, std::less<>> hidden_for_ VARU_GUARDED_BY(hidden_mutex_);
  mutable base::Mutex plays_mutex_;
  std::map<std::string, PlayInfo, std::less<>> plays_ VARU_GUARDED_BY(plays_mutex_);
};

// What the launcher does when a game has exited.
enum class AfterGameExit { Quit, ShowWindow, Nothing };

// The game's play entry goes; with the window closed and no game of another
// instance running the launcher quits; otherwise the window comes back when
// this was the last instance that hid it.
AfterGameExit after_game_exit(PlayState& play, std::string_view instance_id, bool other_game_runs);

// Brings the launcher back to the user: the closed-window mark is cleared
// (the launcher no longer quits after the last game) and the main window
// shown again, but only when it has been shown since start-up.
void bring_launcher_back(desktop::App& app);

}  // namespace varu::app
