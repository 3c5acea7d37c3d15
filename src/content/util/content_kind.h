// The kinds of content an instance holds.
#pragma once

#include <cstdint>
#include <string_view>

namespace varu::content {

enum class ContentKind : std::uint8_t { Mod, Modpack, ResourcePack, Shader, Datapack, Other };

// "mod", "modpack", "resourcepack", "shader", "datapack", "other".
std::string_view content_kind_name(ContentKind kind);

}  // namespace varu::content
