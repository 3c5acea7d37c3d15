// The screenshot side of the front end: `screenshot_delete`, and the `vthumb`
// scheme that serves an instance's screenshot thumbnails (the rules of what
// it serves are those of `game/instance/screenshots.h`).
#pragma once

#include <string>
#include <string_view>

#include "desktop/app.h"
#include "desktop/uri_scheme.h"

namespace varu::app {

class CommandTable;

// The requested path of a `vthumb` URI: its path without query, one leading
// "/" removed, percent-decoded (a bad escape stays as it is), UTF-8 with
// replacements.
std::string requested_thumbnail_path(std::string_view uri);

// The `vthumb` handler: answers from a task of its own.
void thumbnail_scheme_handler(desktop::App& app, desktop::SchemeRequest request);

void add_screenshot_commands(CommandTable& table);

}  // namespace varu::app
