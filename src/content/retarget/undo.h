// The retarget undo snapshot: "retarget-undo" in the instance's ".varu"
// folder holds the instance's mods folder (hard links to the live files),
// copies of its content index and pack records, and `undo.json` with the
// version facts before the move. One per instance: the last retarget's.
//
// The hard-linked copy shares the jars' bytes with the live files. That is
// safe only while every writer of the mods folder replaces a file by
// renaming a new one over it (as every installer and placement here does);
// a writer that rewrote a jar in place would change the snapshot too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "content/content/target.h"
#include "core/error.h"
#include "game/loader.h"

namespace varu::content {

inline constexpr std::string_view kRetargetUndoDir = "retarget-undo";
// In it, the copy of the mods folder.
inline constexpr std::string_view kRetargetUndoMods = "mods";

// The version facts before a retarget.
struct Before {
  std::string game_version;
  game::Loader loader = game::Loader::Vanilla;
  std::optional<std::string> loader_version;
  std::optional<std::uint32_t> optimized;  // the optimized pack's revision the instance had set up
  bool operator==(const Before&) const = default;
};

// `undo.json`'s text: two spaces of indent; absent values left out.
std::string before_text(const Before& before);
// What a kept snapshot answers: `undo.json`'s record, then `changedAt`.
nlohmann::ordered_json retarget_kept_json(const Before& before, const std::string& changed_at);

// `undo.json` of the snapshot; none when missing or unreadable in any way.
std::optional<Before> retarget_undo_read(const ContentTarget& target);
// The same with the file's modification time as RFC 3339 text
// (`changedAt`); none without a readable snapshot or time.
std::optional<std::pair<Before, std::string>> retarget_undo_age(const ContentTarget& target);

// Copies the tree at `source` into `dest` (made with its parents): folders
// folder by folder, everything else hard-linked, or copied where the link
// fails. A source that can't be listed copies nothing and is no error; `Io`
// on the destination file that could be neither linked nor copied.
core::Status copy_dir(const std::filesystem::path& source, const std::filesystem::path& dest);

// Replaces any snapshot with one of the mods folder, "content.json",
// "pack.json", "managed-mods.json" and "managed-pack.json" (each when it
// exists), then `undo.json`. Blocking.
core::Status retarget_snapshot(const std::filesystem::path& meta_dir, const std::filesystem::path& game_dir,
                               const Before& before);

// Puts the snapshot back and deletes it: the mods folder swapped in through
// "mods.undo-tmp" beside it; each of the four records copied back, or
// deleted when the snapshot has none (a record the retarget made would
// otherwise outlive the undo). A rerun after a restore stopped part-way
// goes on where it stopped. Blocking.
core::Status retarget_restore(const std::filesystem::path& meta_dir, const std::filesystem::path& game_dir);

}  // namespace varu::content
