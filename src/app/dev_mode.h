// The dev-mode rule the application follows at start and at each use: dev
// mode is on when the `devMode` setting is, or else when the environment
// variable VARU_DEV holds exactly "1" ("true", "0", "01", " 1" or an empty
// value don't count).
#pragma once

namespace varu::app {

// Whether VARU_DEV holds exactly "1" (read at each call).
bool varu_dev_env();

// The setting, or else VARU_DEV exactly "1".
bool dev_mode_wanted(bool dev_mode_setting);

}  // namespace varu::app
