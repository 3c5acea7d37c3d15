// The commands that reach the desktop: `copy_text` (the clipboard, served on
// the toolkit's main thread in the order of the calls), `open_url` (web links
// only) and `open_folder` (the data folder or an instance's game folder, or a
// folder inside either).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/opener.h"
#include "core/error.h"
#include "core/util/paths.h"
#include "desktop/error.h"

namespace varu::app {

class CommandTable;

// At most 2048 bytes, an absolute http or https URL with a host and without
// user name or password.
bool is_web_link(std::string_view text);

struct FolderTarget {
  std::filesystem::path folder;
  std::optional<std::filesystem::path> instance_dir;
};

// The folder to open: `sub` (trimmed; blank means none) below the instance's
// game folder or the data folder. `not_found` "This instance" for an id that
// isn't 1 to 64 of A-Z a-z 0-9 . _ - (nor "." or ".."); an unsafe `sub` is
// refused by `checked_relative_path`.
core::Result<FolderTarget> resolve_folder_target(const core::Paths& paths, const std::optional<std::string>& instance_id,
                                                 const std::optional<std::string>& sub);

// Blocking: inside an existing instance folder the target is created; the
// data folder's own targets must exist (`not_found` "This folder").
core::Result<std::filesystem::path> prepare_folder(const FolderTarget& target);

// "+"? then decimal digits, within 64 bits.
std::optional<std::uint64_t> parse_task_id(std::string_view text);

void add_desktop_link_commands(CommandTable& table);

}  // namespace varu::app
