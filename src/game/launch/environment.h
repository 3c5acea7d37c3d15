// The environment of a launch: the instance variables that user commands
// can refer to, the user's own environment entries, the words of the
// pre-launch, wrapper and post-exit commands, the wrapper tools the
// settings switch on and the variables that send the game to the dedicated
// graphics card. Also the start of the game process itself.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/settings.h"
#include "core/sys.h"
#include "game/instance/instance_config.h"
#include "game/launch/child.h"
#include "game/launch/command.h"
#include "game/state/running_game.h"

namespace varu::game::launch {

struct LaunchEnvironment {
  std::vector<std::string> pre_launch;
  std::vector<std::string> wrapper;  // the tool prefix, then the user's wrapper words
  std::vector<std::string> post_exit;
  core::EnvPairs variables;          // instance variables, then the cleaned user entries
  core::EnvPairs game_env;           // applied to the game's environment in order
  std::filesystem::path hook_work_dir;
  bool dedicated_gpu = false;
};

// What the system offers, probed once per launch.
struct SystemProbes {
  bool offload_allowed = true;
  bool nvidia_driver = false;
  bool gamemoderun = false;
  bool mangohud = false;
};

struct PlanInput {
  const InstanceSettings* instance = nullptr;
  const core::Settings* settings = nullptr;
  std::string instance_id;
  std::string instance_name;
  std::filesystem::path instance_dir;
  std::filesystem::path game_dir;
  std::filesystem::path java_path;
  SystemProbes probes;
};

// The file "/proc/driver/nvidia/version" exists.
bool nvidia_driver_present();
// The probes of this machine that the launch's settings (the instance's
// own, else the launcher's) make use of: the tools on PATH only when
// gamemode or MangoHud is on, the NVIDIA driver only with the dedicated
// graphics card. What isn't looked at reads false; offload is always
// allowed. Each look is a file system search, so a launch that uses none
// of them makes none. `roots` gives the PATH searched.
SystemProbes probe_system(const InstanceSettings& own, const core::Settings& settings, const core::SysRoots& roots = {});


// The environment variables no Java process of the launcher inherits.
inline constexpr std::string_view kJavaOptionVariables[] = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"};

// The game's whole environment: the launcher's own, less the Java option
// variables, with SDL_GAMECONTROLLER_IGNORE_DEVICES for `ignored` devices,
// then `game_env` applied in order.
core::EnvPairs game_environment(const core::EnvPairs& inherited, const core::EnvPairs& game_env,
                                const std::vector<std::pair<std::uint16_t, std::uint16_t>>& ignored);

// Starts the game: console log truncated at `console_log`, its own process
// group, standard input from nothing. `Io` for the log; "java_missing" when
// the program doesn't exist, else "launch_failed".
core::Result<std::unique_ptr<core::ChildProcess>> spawn_game(const command::GameCommand& command,
                                                             const std::filesystem::path& console_log,
                                                             const core::EnvPairs& game_env);

// A new record of a game started now with `pid`: state `launching`, its
// start time as RFC 3339 text.
std::shared_ptr<RunningGame> running_game_new(std::string id, std::uint32_t pid);

namespace environment {

// Never fails: malformed user entries are dropped, unknown variables stay as
// written.
LaunchEnvironment plan(const PlanInput& input);

// The text of options.txt with the accessibility onboarding switched off,
// or nothing when it needs no change. A missing file reads as empty.
std::optional<std::string> skip_onboarding(std::string_view text);

// Switches the accessibility onboarding off in `game_dir`'s options.txt
// before a start. A file at the name is changed in place (through a link
// to an existing file, which stays a link) and a missing one is made; a
// link that leads to nothing is left alone and nothing is written: a new
// file is never made through a link, whose folder may be a mount point
// left empty by a disk that isn't mounted. That refusal is answered, for
// the player to be told; a write that fails only logs.
std::optional<core::CoreError> switch_onboarding_off(const std::filesystem::path& game_dir);

std::optional<std::string> read_trimmed(const std::filesystem::path& path);
std::optional<std::uint16_t> read_hex_id(const std::filesystem::path& path);
// Hexadecimal words, most significant first in the text, least significant
// first in the result; a bad word counts 0.
std::vector<std::uint64_t> parse_capability_bits(std::string_view text);
// Input devices udev tags as joysticks that have neither joystick axes nor
// joystick or gamepad buttons: (vendor, product), each once.
std::vector<std::pair<std::uint16_t, std::uint16_t>> scan_controllers(
    const std::filesystem::path& sys_input = "/sys/class/input", const std::filesystem::path& udev_data = "/run/udev/data");

}  // namespace environment

}  // namespace varu::game::launch
