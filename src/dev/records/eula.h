// The address of Minecraft's EULA, named in a server's `eula.txt`.
#pragma once

#include <string_view>

namespace varu::dev {

inline constexpr std::string_view kMinecraftEulaUrl = "https://aka.ms/MinecraftEULA";

}  // namespace varu::dev
