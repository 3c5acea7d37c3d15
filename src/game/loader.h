// The mod loaders an instance can run, and their names in records and on the
// wire. Every folder of the area may use them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace varu::game {

enum class Loader : std::uint8_t { Vanilla, Fabric, Quilt, NeoForge, Forge };

// The names by `Loader` value, in the enum's order.
inline constexpr std::array<std::string_view, 5> kLoaderNames = {"vanilla", "fabric", "quilt", "neoforge", "forge"};

// "vanilla", "fabric", "quilt", "neoforge", "forge".
std::string_view loader_name(Loader loader);
std::optional<Loader> loader_from_name(std::string_view name);
// The loose reading of loader names other launchers write: trimmed, any
// ASCII case; empty, "vanilla" and "minecraft" give vanilla; unknown names
// give none.
std::optional<Loader> loader_from_name_loose(std::string_view name);

}  // namespace varu::game
