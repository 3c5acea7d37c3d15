#include "game/boost/agent_arg.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/util/utf8.h"
#include "game/boost/agent_jar.h"

namespace varu::game::boost {

namespace {
constexpr std::string_view kTarget = "varu_game::boost";
}

namespace {

// The agent argument itself.
std::string agent_argument(std::string_view jar, std::string_view version, bool varu_look) {
  return fmt::format("-javaagent:{}=mc={},look={}", jar, version, varu_look ? "varu" : "neutral");
}

}  // namespace

bool prepare_boost_agent(std::vector<std::string>& jvm_args, const core::Paths& paths, bool on,
                         std::string_view version, bool varu_look) {
  if (!on || !boost_supported_version(version)) return false;
  auto jar = boost_agent_jar(paths.root);
  if (!jar) {
    core::log::warn(kTarget, "Varu Boost left out: can't write its jar: {}", jar.error().to_string());
    return false;
  }
  const std::string text = core::utf8_lossy(jar->string());
  // The JVM splits the option at its first "=" and the agent its options at
  // ",": neither may appear where it would cut the value short.
  if (text.find('=') != std::string::npos || version.find(',') != std::string_view::npos) {
    core::log::warn(kTarget, "Varu Boost left out: {} can't be passed to -javaagent", text);
    return false;
  }
  jvm_args.insert(jvm_args.begin(), agent_argument(text, version, varu_look));
  return true;
}

}  // namespace varu::game::boost
