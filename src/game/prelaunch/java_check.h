// Which Java may run a game version: the version's requirement, the Java the
// user chose for it, and the check of a chosen Java by its probe. Also the
// rule context of a launch, which follows the architecture of its Java.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/settings.h"
#include "core/util/paths.h"
#include "game/instance/instance_config.h"
#include "game/meta/rules.h"
#include "game/meta/version_json.h"

namespace varu::game {

namespace java {
class ProbeCache;
struct JavaProbe;
}

// The Java a launch runs on.
struct PreparedJava {
  std::filesystem::path path;
  std::string arch;        // the probe's normalised form ("x86_64", "arm64", ...)
  std::uint32_t major = 0;
  bool managed = false;    // the launcher runtime recorded in the install stamp
  bool operator==(const PreparedJava&) const = default;
};

struct JavaRequirement {
  std::string component;
  std::uint32_t major = 0;
  bool operator==(const JavaRequirement&) const = default;
};

// The version's `javaVersion`; without one (or without a major) Java 8 of
// "jre-legacy", and "jre-legacy" where no component is named.
JavaRequirement required_java_component(const VersionJson& version);

// The instance's own Java, its `javaPath` when not blank (known before the
// version is read); inside the launcher's Java store it follows its
// runtime's current folder.
std::optional<std::filesystem::path> instance_java_path(const core::Paths& paths, const InstanceConfig& config);

// The Java the user chose: the instance's `javaPath` when not blank, else the
// settings' override for the major; a path inside the launcher's Java store
// follows its runtime's current folder. None when neither is set.
std::optional<std::filesystem::path> configured_java_path(const core::Paths& paths, const InstanceConfig& config,
                                                          const core::Settings& settings, std::uint32_t major);

// Probes the Java and compares its major with the requirement: `java_broken`
// "The Java at {} doesn't work." when it can't be probed, `java_too_old` when
// it is older than needed. A Java 9 or newer for a Java 8 version is accepted
// with a warning. The answer is never `managed`.
core::Result<PreparedJava> check_java_for_version(java::ProbeCache& probes, const std::filesystem::path& path,
                                                  const JavaRequirement& requirement, const VersionJson& version);
// The same check of a probe already made (or its failure).
core::Result<PreparedJava> check_probed_java(const std::filesystem::path& path, core::Result<java::JavaProbe> probe,
                                             const JavaRequirement& requirement, const VersionJson& version);

// This machine's rule context with the Java's architecture.
RuleContext java_rule_context(const PreparedJava& java);

}  // namespace varu::game
