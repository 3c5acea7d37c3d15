/*
 * Builds the default JVM arguments as a JSON list in the form version documents use and passes it
 * through the shared argument reader, so that rules and values are interpreted in one place. The
 * old single-text game arguments are simply cut into words.
 */
#include "game/install/legacy_args.h"

#include <nlohmann/json.hpp>

#include "core/util/split.h"
#include "game/meta/version_json_read.h"

namespace varu::game {

std::vector<Argument> legacy_jvm_args() {
  using nlohmann::ordered_json;
  // Wraps one "os" condition in a rule list with a single "allow" entry, so the argument applies
  // where that condition holds.
  const auto os_rule = [](ordered_json os) {
    return ordered_json::array({ordered_json{{"action", "allow"}, {"os", std::move(os)}}});
  };
  ordered_json list = ordered_json::array();
  list.push_back({{"rules", os_rule({{"name", "windows"}})},
                  {"value", "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"}});
  list.push_back({{"rules", os_rule({{"name", "windows"}, {"version", "^10\\."}})},
                  {"value", ordered_json::array({"-Dos.name=Windows 10", "-Dos.version=10.0"})}});
  list.push_back({{"rules", os_rule({{"arch", "x86"}})}, {"value", "-Xss1M"}});
  for (const char* plain : {"-Djava.library.path=${natives_directory}", "-Dminecraft.launcher.brand=${launcher_name}",
                            "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"})
    list.push_back(plain);
  auto read = arguments_from_value(list);
  // A failed read gives an empty list, which the caller can't tell from an error.
  if (!read) return {};
  return std::move(*read);
}

std::vector<std::string> split_legacy_arguments(std::string_view text) {
  // The pieces are copied into strings of their own, so the result doesn't depend on `text`
  // staying alive. "--a  b" with two spaces gives "--a" and "b".
  const auto words = core::split_skip_empty(text, ' ');
  return {words.begin(), words.end()};
}

}  // namespace varu::game
