/*
 * Reads and writes `snapshot.json` from a single list of fields, and scans folders for snapshots
 * and worlds. `list_snapshots` goes from folder entry to bytes to record and drops an entry at the
 * first step that fails, so one damaged snapshot doesn't hide the others. `list_worlds` works from
 * a held folder handle and leaves out the names that `restore_copy_name` makes, which
 * `is_restore_copy` recognises by the same suffix.
 */
#include "dev/records/snapshot_record.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace fs = std::filesystem;
namespace json = core::json;
namespace rows = core::json::rows;

namespace {

// A template so that one list serves both directions: a mutable `Snapshot` to read into and a
// const one to write from. The order here is the key order in the file.
template <class Self>
json::FieldsFor<Self> snapshot_fields(Self& s) {
  return {rows::required("name", s.name),           rows::required("createdAt", s.created_at),
          rows::required("sizeBytes", s.size_bytes), rows::required("worlds", s.worlds),
          rows::required("pluginData", s.plugin_data), rows::required("whileRunning", s.while_running)};
}

json::Read<Snapshot> read_snapshot_value(const json::Value& v) {
  Snapshot s;
  VARU_TRY_VOID(snapshot_fields(s).read(v, json::RecordRules{.name = "Snapshot",
                                                             .repeated = json::RepeatedFields::Refuse,
                                                             .unknown = json::UnknownFields::Skip,
                                                             .positional = false}));
  return s;
}

// The file's bytes; none when it can't be read.
std::optional<std::string> read_whole(const fs::path& p) {
  // The error is dropped because the caller passes over an unreadable record whatever the cause.
  auto bytes = core::read_whole_file(p);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

core::Result<Snapshot> read_snapshot_record(std::string_view bytes) {
  return json::read_document(bytes, "snapshot.json", read_snapshot_value);
}

nlohmann::ordered_json snapshot_record_json(const Snapshot& s) { return snapshot_fields(s).write(); }

core::Result<std::string> encode_snapshot_record(const Snapshot& s) {
  return json::write_pretty(snapshot_record_json(s), "snapshot.json");
}

std::vector<Snapshot> list_snapshots(const fs::path& folder) {
  std::vector<Snapshot> out;
  for (const auto& e : core::list_folder(folder).entries) {
    // A snapshot being made fills a hidden folder, renamed once complete (a
    // name never starts with a dot): one in progress, or left by a host that
    // died meanwhile, is no snapshot.
    if (e.path().filename().native().starts_with('.')) continue;
    auto bytes = read_whole(e.path() / "snapshot.json");
    if (!bytes) continue;
    if (auto s = read_snapshot_record(*bytes)) out.push_back(std::move(*s));
  }
  // Compares text, not parsed times: UTC stamps of the same form sort by time as they stand, so
  // "2026-12-27T21:30:00Z" comes before "2026-12-27T08:00:00Z". Equal stamps keep their listing
  // order.
  std::stable_sort(out.begin(), out.end(), [](const Snapshot& a, const Snapshot& b) { return a.created_at > b.created_at; });
  return out;
}

namespace {
constexpr std::string_view kRestoreCopySuffix = ".varu-restore";
}  // namespace

std::string restore_copy_name(std::string_view world) {
  return "." + std::string(world) + std::string(kRestoreCopySuffix);
}

bool is_restore_copy(std::string_view name) {
  // The suffix has 13 characters, so a name needs at least 15: the dot, one character of a world's
  // name and the suffix. `.w.varu-restore` is a copy, `..varu-restore` is not.
  return name.size() > kRestoreCopySuffix.size() + 1 && name.starts_with('.') && name.ends_with(kRestoreCopySuffix);
}

std::vector<std::string> list_worlds(const core::FolderHandle& files) {
  std::vector<std::string> out;
  const auto listed = files.list("");
  if (!listed || !*listed) return out;
  for (const auto& e : **listed) {
    if (!S_ISDIR(e.st.st_mode) || is_restore_copy(e.name)) continue;
    // `O_PATH` is enough for `fstatat` and needs no read permission on the folder. Looking up
    // `level.dat` through this descriptor keeps to the folder that was opened, even if its name is
    // exchanged meanwhile.
    const base::UniqueFd world = files.open_beneath_no_links(e.name, O_PATH | O_DIRECTORY);
    struct stat st {};
    // Without following links, a link named `level.dat` is reported as a link and fails the
    // regular file test.
    if (world && ::fstatat(world.get(), "level.dat", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      out.push_back(core::utf8_lossy(e.name));
  }
  return out;
}

}  // namespace varu::dev
