// The game command: evaluates the version document's argument lists against
// the machine and the launch, fills their placeholders, supplies the
// built-in JVM list of old versions, adds the launcher's own JVM flags and
// the heap size, and makes up for quick play on versions that can't do it.
// Also the shell-free splitter for every user-written command and the
// server-address splitter. Nothing here touches files or keeps state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game/launch/launch_options.h"
#include "game/launch/launch_session.h"
#include "game/meta/rules.h"
#include "game/meta/version_json.h"

namespace varu::game::launch::command {

struct Resolution {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Resolution&) const = default;
};

// Everything one launch hands to `build`; the version is borrowed.
struct CommandInput {
  RuleContext rules;
  const VersionJson* version = nullptr;
  std::filesystem::path java_path;
  std::filesystem::path game_dir;
  std::filesystem::path natives_dir;
  std::vector<std::filesystem::path> classpath;
  std::filesystem::path library_dir;
  std::filesystem::path assets_root;
  std::optional<std::filesystem::path> assets_virtual_dir;
  LaunchSession session;
  std::vector<std::string> extra_jvm_args;  // added by security rules, used as given
  std::string launcher_version;
  std::optional<std::filesystem::path> log_config_path;
  std::optional<std::string> user_jvm_args;
  std::optional<QuickPlay> quick_play;
  std::optional<Resolution> resolution;
  std::uint32_t memory_mb = 0;
  std::uint32_t java_major = 0;
  bool fullscreen = false;
};

struct GameCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path work_dir;
  bool operator==(const GameCommand&) const = default;
};

using Placeholders = std::map<std::string, std::string>;
// (name, value) pairs; a later pair with the same name wins.
using Variables = std::vector<std::pair<std::string, std::string>>;

// The whole command; never fails.
GameCommand build(const CommandInput& input);

// True when the version has an `arguments` object and a rule of one of its
// ruled `game` entries names the feature `has_quick_plays_support`.
bool supports_quick_play(const VersionJson& version);

// The rule context with the launch's own features added.
RuleContext launch_features(const CommandInput& input);
// The placeholder values of the launch.
Placeholders placeholder_values(const CommandInput& input);

// The texts of the entries whose rules allow, flattened, in list order.
std::vector<std::string> resolve_arguments(const std::vector<Argument>& list, const RuleContext& context);
// Each entry substituted; a "--flag" followed by exactly "${auth_xuid}" or
// "${clientid}" whose value is empty is dropped together with it.
std::vector<std::string> substitute_arguments(const std::vector<std::string>& list, const Placeholders& values);

// The heap arguments: the user's JVM words (with "-Xmx{memory}M" in front
// unless they set -Xmx), else the version's default-user-jvm list when the
// Java is new enough, else "-Xmx{memory}M" alone; then the -Xms clamp.
std::vector<std::string> memory_args(const VersionJson& version, const RuleContext& context,
                                     std::uint32_t memory_mb, const std::optional<std::string>& user_jvm_args,
                                     std::uint32_t java_major);

// Splits a user-written command into words as a POSIX shell would quote
// them, without ever running one: single quotes literal, double quotes
// with backslash escapes of `"` and `\` (and `$` when expanding), white space
// (Unicode White_Space) separating words outside quotes. With variables,
// `$NAME` and `${NAME}` expand from them (the last definition wins), then
// from the process environment; unknown names stay as written. Unclosed
// quotes run to the end of the text. Never fails.
std::vector<std::string> split_command_words(std::string_view text, const Variables* variables = nullptr);

// Host and port of a server address ("host", "host:port", "[v6]:port");
// the port is 25565 unless a valid one is given.
std::pair<std::string, std::uint16_t> split_server_address(std::string_view address);

}  // namespace varu::game::launch::command
