// The play pipeline as the `launch` command reaches it: registered as managed
// state by the pipeline (account, health check, security rules, install,
// then the launch driver). Until it is registered, `launch` is answered with
// the framework's refusal for a state that isn't managed.
#pragma once

#include <string>

#include "core/error.h"
#include "game/launch/launch_options.h"

namespace varu::app {

class PlayEntry {
 public:
  virtual ~PlayEntry() = default;
  // Returns once the game process has started, or with the reason it didn't.
  virtual core::Status play(const std::string& instance_id, const game::launch::LaunchOptions& options) = 0;
  // Ends what a play left running in the background and waits for it
  // (shut-down).
  virtual void stop_follow_ups() {}
};

}  // namespace varu::app
