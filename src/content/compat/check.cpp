#include "content/compat/check.h"

#include <string>

namespace varu::content {

GameTarget compat_target(const ContentTarget& target) {
  GameTarget out{.game_version = target.game_version, .loader_version = target.loader_version, .loader = target.loader};
  if (target.java_major) out.java_version = std::to_string(*target.java_major);
  return out;
}

}  // namespace varu::content
