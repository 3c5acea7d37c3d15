/*
 * Combines the setting with VARU_DEV, reading the environment only when the setting is off.
 */
#include "app/dev_mode.h"

#include <cstdlib>
#include <cstring>

namespace varu::app {

bool varu_dev_env() {
  const char* env = std::getenv("VARU_DEV");
  return env && std::strcmp(env, "1") == 0;
}

bool dev_mode_wanted(bool dev_mode_setting) { return dev_mode_setting || varu_dev_env(); }

}  // namespace varu::app
