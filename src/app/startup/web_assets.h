// Serves the embedded front end to the web view: each file is inflated on
// first request and kept.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/startup/web_bundle.h"
#include "desktop/app.h"

namespace varu::app {

// Inflates one file; nothing when its bytes are damaged.
std::optional<std::string> inflate_web_file(const WebFile& file);

// The asset provider of the application over `files`.
desktop::AssetProvider web_asset_provider(std::span<const WebFile> files);

// The embedded files, or none when the build has no front end.
std::span<const WebFile> embedded_web_files();

}  // namespace varu::app
