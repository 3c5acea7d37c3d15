// Preparing an installed instance for its launch, without the network: read
// what the last install recorded (install stamp and version.json), choose and
// check the Java, rebuild the class path for that Java's platform, confirm
// every file the launch needs is in place, and collect the security rules
// that apply. An instance that isn't usable as installed answers nothing,
// and the caller installs it first.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/ahead.h"
#include "core/error.h"
#include "core/util/paths.h"
#include "game/instance/install_stamp.h"
#include "game/instance/instance_config.h"
#include "game/security/security_eval.h"
#include "game/meta/library_plan.h"
#include "game/meta/rules.h"
#include "game/meta/version_json.h"
#include "game/prelaunch/java_check.h"

namespace varu::game {

class Game;

// The security rules that match the instance: its notices and the JVM
// arguments its rules add.
struct MatchedSecurity {
  std::vector<SecurityNotice> notices;
  SecurityJvmArgs jvm_args;
};

// The launch inputs of an installed instance.
struct PreparedGame {
  VersionJson version;
  InstallStamp stamp;
  LibraryPlan plan;
  std::vector<std::filesystem::path> class_path;  // plan entries in the store, then the game jar
  PreparedJava java;
  RuleContext rule_context;
  MatchedSecurity security_rules;
  std::optional<std::filesystem::path> log_config;
  // The asset index whose objects the launch checks in the background once
  // the game has started (`spawn_asset_check`); none when the version has no
  // asset index.
  std::optional<std::string> asset_check;
  // A re-install that only restated the last install stamp swapped that
  // stamp's bytes out; they are being removed on the blocking pool, beside
  // the launch, and waited for when the last copy of these inputs goes.
  std::shared_ptr<core::async::Ahead<core::Status>> stamp_removal;
};

// Every class path entry under store/libraries, then the game jar (the
// document's `jar`, else its `id`). The first unsafe entry is the error.
core::Result<std::vector<std::filesystem::path>> class_path_files(const core::Paths& paths,
                                                                  std::span<const std::string> entries,
                                                                  const VersionJson& version);

// store/assets/log_configs/<file id> of the version's client logging
// configuration; none when it has none.
std::optional<std::filesystem::path> log_config_path(const core::Paths& paths, const VersionJson& version);

// The launch inputs, or nothing when the instance isn't installed for its
// record as it is now (no key, no or another stamp, no readable version.json,
// no Java, a Java of another architecture, a file missing). Errors: the
// configured Java broken or too old, an unsafe class path entry, a failed
// blocking step. Writes nothing.
core::Result<std::optional<PreparedGame>> prepare_installed_game(Game& game, java::ProbeCache& probes,
                                                                 std::string_view instance_id,
                                                                 const InstanceConfig& config);

}  // namespace varu::game
