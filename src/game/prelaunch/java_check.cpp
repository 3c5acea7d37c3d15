/*
 * Settles which Java a version needs, which one the user picked, and whether a given Java will do.
 * The requirement's major selects the settings override and is later the lower bound for the
 * probed major. `check_java_for_version` only adds the cached probe; the decision itself is made
 * in `check_probed_java`, which also takes a probe made elsewhere.
 */
#include "game/prelaunch/java_check.h"

#include "core/command_error.h"
#include "core/log.h"
#include "core/util/blank.h"
#include "core/util/path_name.h"
#include "game/java/probe.h"
#include "game/java/runtime_store.h"

namespace varu::game {

JavaRequirement required_java_component(const VersionJson& version) {
  if (!version.java_version) return {"jre-legacy", 8};
  const auto& ref = *version.java_version;
  // A major of 0 stands for none given and becomes 8, while a component that is named is kept.
  return {ref.component.value_or("jre-legacy"), ref.major_version == 0 ? 8u : ref.major_version};
}

std::optional<std::filesystem::path> instance_java_path(const core::Paths& paths, const InstanceConfig& config) {
  if (!config.settings.java_path || core::is_ascii_blank(*config.settings.java_path)) return std::nullopt;
  return java::resolve_current_java(paths, *config.settings.java_path);
}

std::optional<std::filesystem::path> configured_java_path(const core::Paths& paths, const InstanceConfig& config,
                                                          const core::Settings& settings, std::uint32_t major) {
  // The instance's own path wins whatever the major; the override is looked up under exactly
  // `major`, so one for 17 isn't used for 21.
  if (auto own = instance_java_path(paths, config)) return own;
  auto it = settings.java_overrides.find(major);
  if (it == settings.java_overrides.end() || core::is_ascii_blank(it->second)) return std::nullopt;
  return java::resolve_current_java(paths, it->second);
}

core::Result<PreparedJava> check_java_for_version(java::ProbeCache& probes, const std::filesystem::path& path,
                                                  const JavaRequirement& requirement, const VersionJson& version) {
  return check_probed_java(path, java::probe_java_cached(probes, path), requirement, version);
}

core::Result<PreparedJava> check_probed_java(const std::filesystem::path& path, core::Result<java::JavaProbe> probe,
                                             const JavaRequirement& requirement, const VersionJson& version) {
  const std::string shown = core::path_display(path);
  // Has to come before any use of `probe`, which holds no value after a failure; the cause goes
  // along as the error's detail.
  if (!probe)
    return core::fail(core::CoreError::area("java_broken", fmt::format("The Java at {} doesn't work.", shown), {},
                                            core::error_detail(probe.error()).value_or("")));
  const std::uint32_t found = probe->major;
  const std::uint32_t needed = requirement.major;
  // Only a lower bound: for a needed 17, Java 8 fails while 17 and 21 pass.
  if (found < needed)
    return core::fail(core::CoreError::area(
        "java_too_old",
        fmt::format("{} is Java {}, but Minecraft {} needs Java {} or newer.", shown, found, version.id, needed),
        {{"path", shown},
         {"found", static_cast<std::int64_t>(found)},
         {"minecraft", version.id},
         {"needed", static_cast<std::int64_t>(needed)}}));
  // Only a requirement of exactly 8 warns: Java 17 for 8 is logged and accepted, Java 21 for 17
  // passes silently.
  if (needed == 8 && found >= 9)
    core::log::warn("varu_game::install", "Java {} for a Java 8 version: old Forge and LWJGL 2 may break", found);
  return PreparedJava{path, probe->arch, found, false};
}

RuleContext java_rule_context(const PreparedJava& java) {
  // Only the architecture is replaced, since the chosen Java's can differ from the machine's; the
  // rest of the context stays.
  RuleContext context = eval_context();
  context.os_arch = java.arch;
  return context;
}

}  // namespace varu::game
