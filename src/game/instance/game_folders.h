// The folders of an instance's game folder (`<data>/instances/<id>/minecraft`)
// that the launcher itself lists, watches or fills: the worlds, the
// screenshots and the mods. No disk access.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/util/paths.h"

namespace varu::game {

inline constexpr std::string_view kSavesFolder = "saves";
inline constexpr std::string_view kScreenshotsFolder = "screenshots";
inline constexpr std::string_view kModsFolder = "mods";

// `<game folder>/saves`, `/screenshots` and `/mods` of instance `id`.
std::filesystem::path instance_saves_dir(const core::Paths& paths, std::string_view id);
std::filesystem::path instance_screenshots_dir(const core::Paths& paths, std::string_view id);

}  // namespace varu::game
