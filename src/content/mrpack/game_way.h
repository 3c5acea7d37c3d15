// Where a pack's file lies in a game folder: the one rule that its install,
// an update and that update's roll-back all take, so that the roll-back can
// put back whatever the update changed.
//
// The way to the file is resolved beneath the held game folder, one part at a
// time: a link on the way is followed while its target lies in the game
// folder, whether written relative or absolute (an absolute one naming the
// game folder's path, as given or with its links resolved), and the folders
// it reaches are the file's; a link leading out of the game folder is never
// followed, and nothing below it is the pack's. The file's own name is not
// followed: what stands there (a link too) is the caller's to replace.
// Blocking.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/util/beneath.h"

namespace varu::content {

// Why a file of the pack has no place in the game folder.
enum class NoPlace : unsigned char {
  LeadsOut,     // a link on the way leads out of the game folder (or loops)
  Dangling,     // a link on the way, inside, leads to nothing
  FileInTheWay  // a part of the way is a file, not a folder
};

struct GameFile {
  // Where the file lies, its folders made when asked; nothing when it has
  // no place, or when a folder on the way is missing and none are made.
  std::optional<core::FolderHandle::Place> place;
  std::optional<NoPlace> no_place;
  // The words for the log, when it has no place: "Unsafe path {path}
  // (leaves {game folder}).", "{part} is a link to nothing inside the game
  // folder.", "{part} is a file where a folder is needed."; {part} is the
  // path as far as the part at fault.
  std::string why;
  // The path as given as far as the part at fault, when it has no place.
  std::string part;
};

// The place of the file `relative` ("/"-separated, checked by
// `split_relative_path`) in the game folder `root`. Errors: `Io` naming the
// path for failures other than the ones above (a folder that can't be read
// or made).
core::Result<GameFile> find_game_file(const core::FolderHandle& root, std::string_view relative, bool make_folders);

// What the link standing at `place` holds, for the player; "" when it
// can't be read.
std::string link_text_at(const core::FolderHandle::Place& place);

// The folder `relative` of the game folder (as `find_game_file` reaches the
// folders on a file's way), as a path from the game folder with no link in
// it; nothing when it is missing, is no folder or has no place.
std::optional<std::filesystem::path> find_game_folder(const core::FolderHandle& root, std::string_view relative);

}  // namespace varu::content
