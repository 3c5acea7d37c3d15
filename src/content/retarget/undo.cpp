/*
 * Keeps one way back from a retarget: a snapshot folder is filled before the move and swapped back
 * in later. Taking it removes the last one, links the mods, copies the records and writes
 * `undo.json` at the end, so that file marks a complete snapshot. Restoring puts back the mods,
 * then the records, and deletes the folder as its final step; what is left on disk tells a rerun
 * how far it got. No lock is taken here, so callers must hold them.
 */
#include "content/retarget/undo.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/util/fs.h"
#include "core/util/time.h"

namespace varu::content {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

// Snapshot and restore walk this same list. Restoring a snapshot taken before a name was added
// here deletes that live record.
constexpr std::array<std::string_view, 4> kRecords = {"content.json", "pack.json", "managed-mods.json",
                                                      "managed-pack.json"};

// Absent values left out.
template <class Self>
json::FieldsFor<Self> before_fields(Self& b) {
  namespace rows = json::rows;
  // One table for both directions: `Self` is `Before` when reading and `const Before` when
  // writing. The order of the rows is the order of the keys in the text.
  return {
      rows::required("gameVersion", b.game_version),
      rows::custom(
          "loader", b.loader,
          [](const json::Value& v, game::Loader& out) -> json::ReadStatus {
            const std::string name = VARU_TRY(v.string());
            const auto parsed = game::loader_from_name(name);
            if (!parsed) return std::unexpected(v.error(fmt::format("unknown variant `{}`", name)));
            out = *parsed;
            return {};
          },
          [](nlohmann::ordered_json& o, game::Loader loader) { o["loader"] = game::loader_name(loader); },
          rows::Need::Required),
      rows::field("loaderVersion", b.loader_version),
      rows::field("optimized", b.optimized),
  };
}

json::Read<Before> read_before(const json::Value& v) {
  Before b;
  VARU_TRY_VOID(before_fields(b).read(v, {.name = "Before", .positional = false}));
  return b;
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

core::Status remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return core::fail(core::CoreError::io(path, ec));
  return {};
}

core::Status copy_file_over(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return core::fail(core::CoreError::io(to, ec));
  return {};
}

}  // namespace

std::string before_text(const Before& before) { return before_fields(before).write().dump(2); }

nlohmann::ordered_json retarget_kept_json(const Before& before, const std::string& changed_at) {
  nlohmann::ordered_json out = before_fields(before).write();
  out["changedAt"] = changed_at;
  return out;
}

std::optional<Before> retarget_undo_read(const ContentTarget& target) {
  const auto text = core::read_whole_file(target.meta_dir / kRetargetUndoDir / "undo.json");
  if (!text) return std::nullopt;
  auto before = json::read_document(*text, "undo.json", read_before);
  if (!before) return std::nullopt;
  return std::move(*before);
}

std::optional<std::pair<Before, std::string>> retarget_undo_age(const ContentTarget& target) {
  auto before = retarget_undo_read(target);
  if (!before) return std::nullopt;
  struct stat st {};
  if (::stat((target.meta_dir / kRetargetUndoDir / "undo.json").c_str(), &st) != 0) return std::nullopt;
  std::optional<std::string> text;
  // The unsigned cast needs a time from 1970 on: 5 s and 20,000,000 ns give 5,020 ms. Earlier
  // times keep whole seconds only.
  if (st.st_mtim.tv_sec >= 0)
    text = core::rfc3339_from_unix_ms(static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000u);
  else
    text = core::rfc3339_from_unix_secs(st.st_mtim.tv_sec);
  if (!text || text->empty()) return std::nullopt;
  return std::pair{std::move(*before), std::move(*text)};
}

core::Status copy_dir(const fs::path& source, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return core::fail(core::CoreError::io(dest, ec));
  for (const fs::path& child : core::folder_paths(source)) {
    const fs::path target = dest / child.filename();
    std::error_code type_ec;
    const auto status = fs::symlink_status(child, type_ec);
    // `symlink_status` doesn't follow links, so a link to a folder is never walked into.
    if (!type_ec && fs::is_directory(status)) {
      VARU_TRY_VOID(copy_dir(child, target));
      continue;
    }
    std::error_code link_ec;
    fs::create_hard_link(child, target, link_ec);
    if (!link_ec) continue;
    std::error_code copy_ec;
    if (!type_ec && fs::is_symlink(status))
      fs::copy_symlink(child, target, copy_ec);
    else
      fs::copy_file(child, target, fs::copy_options::overwrite_existing, copy_ec);
    if (copy_ec) return core::fail(core::CoreError::io(target, copy_ec));
  }
  return {};
}

core::Status retarget_snapshot(const fs::path& meta_dir, const fs::path& game_dir, const Before& before) {
  const fs::path undo = meta_dir / kRetargetUndoDir;
  // Without this, a record the instance no longer has would stay from the last snapshot and be
  // restored later.
  if (present(undo)) VARU_TRY_VOID(remove_tree(undo));
  // `copy_dir` makes the folder even when the instance has no mods; restore takes a missing one as
  // a swap already done.
  VARU_TRY_VOID(copy_dir(game_dir / "mods", undo / kRetargetUndoMods));
  for (std::string_view name : kRecords)
    if (present(meta_dir / name)) VARU_TRY_VOID(copy_file_over(meta_dir / name, undo / name));
  // Last and atomic: a snapshot cut short has no `undo.json`, and `retarget_undo_read` then
  // reports none.
  return core::write_atomic(undo / "undo.json", before_text(before));
}

core::Status retarget_restore(const fs::path& meta_dir, const fs::path& game_dir) {
  const fs::path undo = meta_dir / kRetargetUndoDir;
  const fs::path mods = game_dir / "mods";
  const fs::path tmp = game_dir / "mods.undo-tmp";
  // A leftover of an interrupted restore goes; nothing is taken from it.
  if (present(tmp)) VARU_TRY_VOID(remove_tree(tmp));
  // A restore stopped after its mods swap left the snapshot without `mods`:
  // the swap is done, so it goes on with the records.
  const bool swapped = present(undo / "undo.json") && !present(undo / kRetargetUndoMods);
  if (!swapped) {
    std::error_code ec;
    // The live folder may be missing: a restore stopped between the two renames left it as `tmp`,
    // which is deleted above.
    if (present(mods)) {
      fs::rename(mods, tmp, ec);
      if (ec) return core::fail(core::CoreError::io(tmp, ec));
    }
    fs::rename(undo / kRetargetUndoMods, mods, ec);
    if (ec) {
      // A failed swap must not leave the instance without mods; the error of the swap is the one
      // reported.
      std::error_code back;
      if (present(tmp)) fs::rename(tmp, mods, back);
      return core::fail(core::CoreError::io(mods, ec));
    }
    // The new mods are in place, so a failed delete doesn't stop the undo; the next restore clears
    // the rest.
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
  }
  // Copied, not moved, so a rerun can repeat the whole loop from the snapshot.
  for (std::string_view name : kRecords) {
    if (present(undo / name)) {
      VARU_TRY_VOID(copy_file_over(undo / name, meta_dir / name));
      continue;
    }
    std::error_code ec;
    fs::remove(meta_dir / name, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return core::fail(core::CoreError::io(meta_dir / name, ec));
  }
  // `undo.json` has to outlast the records: without it a rerun would try the mods swap again and
  // fail.
  return remove_tree(undo);
}

}  // namespace varu::content
