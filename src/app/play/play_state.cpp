/*
 * Keeps two separate records keyed by instance id, the instances that hid the window and what each
 * game plays, each under its own mutex. When a game exits, `after_game_exit` drops its play entry
 * and then lets the closed-window flag or the hidden set decide what happens to the launcher.
 */
#include "app/play/play_state.h"

#include "app/app_state.h"

namespace varu::app {

void PlayState::add_hidden_for(std::string instance_id) {
  base::MutexLock lock(hidden_mutex_);
  hidden_for_.insert(std::move(instance_id));
}

bool PlayState::remove_hidden_for(std::string_view instance_id) {
  base::MutexLock lock(hidden_mutex_);
  auto it = hidden_for_.find(instance_id);
  // An id that isn't in the set gives false even when the set is empty, so a repeated exit doesn't
  // bring the window back twice.
  if (it == hidden_for_.end()) return false;
  hidden_for_.erase(it);
  return hidden_for_.empty();
}

void PlayState::set_play(const std::string& instance_id, PlayInfo info) {
  base::MutexLock lock(plays_mutex_);
  plays_[instance_id] = std::move(info);
}

void PlayState::remove_play(std::string_view instance_id) {
  base::MutexLock lock(plays_mutex_);
  if (auto it = plays_.find(instance_id); it != plays_.end()) plays_.erase(it);
}

bool PlayState::replace_target(const std::string& instance_id, PlayTarget target) {
  base::MutexLock lock(plays_mutex_);
  // An unknown id gets a default entry here, so the comparison is then against `Kind::None` with
  // an empty host.
  auto& info = plays_[instance_id];
  if (info.target == target) return false;
  info.target = std::move(target);
  return true;
}

std::optional<PlayInfo> PlayState::play(std::string_view instance_id) const {
  base::MutexLock lock(plays_mutex_);
  auto it = plays_.find(instance_id);
  if (it == plays_.end()) return std::nullopt;
  return it->second;
}

AfterGameExit after_game_exit(PlayState& play, std::string_view instance_id, bool other_game_runs) {
  play.remove_play(instance_id);
  // The closed window is looked at first, so the hidden set has no say while the flag is set.
  if (play.window_closed.load()) {
    if (!other_game_runs) return AfterGameExit::Quit;
    return AfterGameExit::Nothing;
  }
  return play.remove_hidden_for(instance_id) ? AfterGameExit::ShowWindow : AfterGameExit::Nothing;
}

void bring_launcher_back(desktop::App& app) {
  // Clearing the mark doesn't depend on `AppState` or on the window ever having been shown.
  if (auto play = app.state().try_get<PlayState>()) play->window_closed.store(false);
  if (auto state = app.state().try_get<AppState>(); state && state->shown.load()) show_main_window(app);
}

}  // namespace varu::app
