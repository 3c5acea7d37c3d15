// The four content folders of an instance's game folder, the keys of
// `content.json`, and the rule a caller-supplied name must pass before it
// becomes one file name inside a content folder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/document.h"

namespace varu::content {

// In this order: mods, resourcepacks, shaderpacks, datapacks.
enum class ContentFolder : std::uint8_t { Mods, ResourcePacks, ShaderPacks, DataPacks };

inline constexpr std::array<ContentFolder, 4> kContentFolders = {
    ContentFolder::Mods, ContentFolder::ResourcePacks, ContentFolder::ShaderPacks, ContentFolder::DataPacks};

// The folder's name inside the game folder and the first part of its keys:
// "mods", "resourcepacks", "shaderpacks", "datapacks".
std::string_view content_folder_name(ContentFolder folder);
// The exact folder name (case-sensitive), or nothing.
std::optional<ContentFolder> content_folder_from_name(std::string_view name);

// The JSON name of a folder in messages to the front end: "mod",
// "resourcepack", "shaderpack", "datapack".
std::string_view content_folder_json_name(ContentFolder folder);
// Reads a folder from its JSON name; another name fails with the reader's
// unknown-variant error.
core::json::Read<ContentFolder> read_content_folder(const core::json::Value& v);

// The key of a file in `content.json`: the folder name, "/", the file name as
// on disk (".disabled" included).
std::string content_index_key(ContentFolder folder, std::string_view file_name);

// None when `name` may stand as one file name inside a content folder, else
// the reason, one of: "empty, . or .. component"; "separator, colon or
// control character"; "component ends with a dot or a space"; "reserved
// Windows name". Checked in that order.
std::optional<std::string_view> content_file_name_ok(std::string_view name);

// The suffix of a turned-off content file.
inline constexpr std::string_view kDisabledSuffix = ".disabled";

// The name without a final ".disabled" (only when the name is at least as
// long as the suffix).
std::string_view without_disabled_suffix(std::string_view name);

}  // namespace varu::content
