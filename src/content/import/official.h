// The Minecraft Launcher's folder (usually .minecraft): its profiles files,
// the version documents under versions/<id>/<id>.json and the Java runtimes
// it manages under runtime/. One record per game folder its profiles use,
// with notices for what can't be carried over. A folder without profiles
// files is read as a plain game folder. Reading only; nothing here fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "content/import/instance_record.h"
#include "content/import/launcher_records.h"

namespace varu::content {

// The notices of this reader, in the order they can be appended.
inline constexpr std::string_view kNoticeUnsupportedOptifine = "unsupported_optifine";
inline constexpr std::string_view kNoticeUnsupportedCustomVersion = "unsupported_custom_version";
inline constexpr std::string_view kNoticeCustomLogConfig = "custom_log_config";

// The launcher folder as a source of kind `official` named `label` ("Minecraft
// Launcher" when empty): the profiles of launcher_profiles.json and then of
// launcher_profiles_microsoft_store.json, those sharing a game folder merged,
// played ones first (newest first). A damaged profiles file is one
// unreadable record named by the file. Without either file, the folder as a
// plain game folder (a source of kind `folder`, "Minecraft folder"); none
// when it isn't a folder or isn't a game folder either.
std::optional<ImportSource> read_official_launcher(const std::filesystem::path& folder, std::string_view label,
                                                   const ImportContext& context);

}  // namespace varu::content
