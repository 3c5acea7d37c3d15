// What a workspace deploy is asked to do: the project, how running servers
// take the new jar up, a dry run, and the relaunch of the player's game;
// and what the install of a workspace's client mods is asked.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varu::dev {

enum class DeployMode { Reload, Restart, Setup, Force };

// The names a mode is read and written by, in its order.
inline constexpr std::array<std::string_view, 4> kDeployModeNames = {"reload", "restart", "setup", "force"};
constexpr std::span<const std::string_view> choice_names(DeployMode) { return kDeployModeNames; }
// "reload", "restart", "setup", "force".
constexpr std::string_view deploy_mode_name(DeployMode mode) {
  return kDeployModeNames.at(static_cast<std::size_t>(mode));
}

// A workspace project to deploy.
struct DeployRequest {
  std::string project;
  std::optional<DeployMode> mode;
  std::optional<std::string> instance;
  bool relaunch = false;
  bool dry_run = false;
  bool operator==(const DeployRequest&) const = default;
};

// The launcher instance that gets a workspace's client mods.
struct ModsInstallRequest {
  std::string instance;
  bool dry_run = false;
};

}  // namespace varu::dev
