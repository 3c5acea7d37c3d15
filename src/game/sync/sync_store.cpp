/*
 * Reads and writes the files of the sync store and the text of an instance's snapshot. Reading
 * goes from bytes through record readers that check types and report where a value is wrong;
 * writing builds ordered JSON, so members come out in the order they are added here. A missing
 * file is a normal state and reads as empty or none, while a failed read or damaged JSON is an
 * error. The readers and writers of a format have to agree on member names, as the snapshot and
 * options are expected to survive a round trip.
 */
#include "game/sync/sync_store.h"

#include <nlohmann/json.hpp>

#include "core/command_error.h"
#include "core/ignore.h"
#include "core/json/record.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/set_aside.h"
#include "core/util/utf8.h"
#include "game/instance/instance_config.h"

namespace varu::game::sync {

namespace fs = std::filesystem;
namespace json = core::json;
using J = nlohmann::ordered_json;

namespace {

constexpr std::string_view kTarget = "varu_game::sync";

// A map of texts: every member's value must be a string; a key given twice
// keeps its later value.
json::ReadStatus read_text_map(const json::Value& v, OptionMap& out) {
  auto members = VARU_TRY(v.members());
  for (const json::Member m : members) {
    auto text = m.value().string();
    // The key is added to the error on its way out, so the message can point at the entry that
    // isn't a string.
    if (!text) return json::fail(std::move(text.error().in_member(m.key)));
    // `out` isn't cleared first, so callers pass an empty map. For `{"fov":"0.1","fov":"0.5"}` the
    // second insert overwrites the first and 0.5 remains.
    out.insert_or_assign(std::string(m.key), std::move(*text));
  }
  return {};
}

// Neither member is required, so `{}` gives three empty maps, and unknown members are skipped. A
// record member given twice is an error, unlike a repeated key inside one of the maps.
json::Read<SyncedOptions> read_options_value(const json::Value& v) {
  SyncedOptions o;
  VARU_TRY_VOID(json::read_record(
      v, {.name = "SyncedOptions"},
      {json::custom("options", [&o](const json::Value& x) { return read_text_map(x, o.options); }),
       json::custom("keys", [&o](const json::Value& x) {
         return json::read_record(
             x, {.name = "Keybinds"},
             {json::custom("modern", [&o](const json::Value& m) { return read_text_map(m, o.keys.modern); }),
              json::custom("legacy", [&o](const json::Value& m) { return read_text_map(m, o.keys.legacy); })});
       })}));
  return o;
}

// The variant comes back as its position in this list, so the order of the names has to fit the
// test for 0 below. An unknown name is an error.
json::Read<KeybindFormat> read_format(const json::Value& v) {
  auto index = VARU_TRY(json::read_variant(v, {"modern", "legacy"}));
  return index == 0 ? KeybindFormat::Modern : KeybindFormat::Legacy;
}

json::Read<Mark> read_mark(const json::Value& v) {
  Mark m;
  VARU_TRY_VOID(json::read_record(v, {.name = "Mark"},
                                  {json::required("key", m.key), json::required("fingerprint", m.fingerprint)}));
  return m;
}

// Null and a missing member both end up as no mark. A given mark must have both members, which the
// trailing `true` arguments demand, and is built in a local so that `out` changes only once the
// whole record has been read.
json::ReadStatus read_servers_mark(const json::Value& v, std::optional<ServersMark>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  ServersMark mark;
  bool shared_given = false;
  VARU_TRY_VOID(json::read_record(
      v, {.name = "ServersMark"},
      {json::custom(
           "shared",
           [&](const json::Value& x) -> json::ReadStatus {
             mark.shared = VARU_TRY(x.boolean());
             shared_given = true;
             return {};
           },
           true),
       json::custom(
           "entries",
           [&](const json::Value& x) -> json::ReadStatus {
             for (const auto& el : VARU_TRY(x.array())) mark.entries.push_back(VARU_TRY(read_mark(el)));
             return {};
           },
           true)}));
  out = std::move(mark);
  return {};
}

// `at` and `format` are required, the rest may be missing. An absent `files` leaves an empty map,
// while absent `options` and `servers` leave none.
json::Read<Snapshot> read_snapshot_value(const json::Value& v) {
  Snapshot s;
  VARU_TRY_VOID(json::read_record(
      v, {.name = "Snapshot"},
      {json::required("at", s.at),
       json::custom(
           "format",
           [&s](const json::Value& x) -> json::ReadStatus {
             s.format = VARU_TRY(read_format(x));
             return {};
           },
           true),
       json::custom("options",
                    [&s](const json::Value& x) -> json::ReadStatus {
                      // Null means no options were recorded. `{}` takes the path below instead and
                      // gives a present but empty map, and the two compare as different.
                      if (x.is_null()) {
                        s.options.reset();
                        return {};
                      }
                      OptionMap map;
                      VARU_TRY_VOID(read_text_map(x, map));
                      s.options = std::move(map);
                      return {};
                    }),
       json::custom("servers", [&s](const json::Value& x) { return read_servers_mark(x, s.servers); }),
       json::custom("files", [&s](const json::Value& x) -> json::ReadStatus {
         for (const json::Member m : VARU_TRY(x.members())) {
           // A null digest is kept as an entry without a value: the name was recorded, but the
           // store had no such file.
           auto value = json::read_as<std::optional<std::string>>(m.value());
           if (!value) return json::fail(std::move(value.error().in_member(m.key)));
           s.files.insert_or_assign(std::string(m.key), std::move(*value));
         }
         return {};
       })}));
  return s;
}

// The map iterates in key order and the JSON object keeps insertion order, so the same values give
// the same text.
J map_json(const OptionMap& map) {
  J o = J::object();
  for (const auto& [k, v] : map) o[k] = v;
  return o;
}

// Pretty JSON, or `Json` naming the file (text that isn't UTF-8 can't be
// encoded).
core::Result<std::string> dump_pretty(const J& value, const fs::path& path) {
  try {
    return value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return core::fail(core::CoreError::json(core::utf8_lossy(path.native()), e.what()));
  }
}

// Links aren't followed, so a link to a missing target still counts as present. A lookup that
// fails reads as absent.
bool exists_here(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

// `read_format` accepts exactly these two names, so a change here has to be made there too or
// written snapshots can't be read back.
std::string_view keybind_format_name(KeybindFormat format) {
  return format == KeybindFormat::Modern ? "modern" : "legacy";
}

fs::path sync_dir(const core::Paths& paths) { return paths.root / "sync"; }

// Just a missing file gives empty maps; a file of zero bytes goes to the parser and is an error.
core::Result<SyncedOptions> read_synced_options(const fs::path& dir) {
  const fs::path path = dir / "options.json";
  auto bytes = VARU_TRY(core::read_file_if_present(path));
  if (!bytes) return SyncedOptions{};
  return json::read_document(*bytes, core::utf8_lossy(path.native()), read_options_value);
}

core::Status write_synced_options(const fs::path& dir, const SyncedOptions& options) {
  J o = J::object();
  o["options"] = map_json(options.options);
  o["keys"] = J{{"modern", map_json(options.keys.modern)}, {"legacy", map_json(options.keys.legacy)}};
  const fs::path path = dir / "options.json";
  // The text is finished before the write starts, so a value that can't be encoded leaves the
  // existing file as it was.
  return core::write_atomic(path, VARU_TRY(dump_pretty(o, path)));
}

core::Result<std::optional<ServerEntries>> read_synced_servers(const fs::path& dir) {
  const fs::path path = dir / "servers.dat";
  auto bytes = VARU_TRY(core::read_file_if_present(path));
  if (!bytes) return std::optional<ServerEntries>();
  // A read failure has already been returned as an error above. From here on the bytes are known,
  // and failing to parse them means damage, which the caller sees as no list.
  auto entries = read_servers_dat(*bytes);
  if (entries) return std::optional<ServerEntries>(std::move(*entries));
  core::log::warn(kTarget, "{} is damaged ({}): set aside", path.string(),
                  core::error_detail(entries.error()).value_or(""));
  // A failed move leaves the file; the next write of the store replaces it.
  core::ignore(core::set_aside_damaged(path, kTarget), "the next write replaces the file");
  return std::optional<ServerEntries>();
}

core::Status write_synced_servers(const fs::path& dir, const ServerEntries& entries) {
  auto bytes = VARU_TRY(encode_servers_dat(entries));
  return core::write_atomic(dir / "servers.dat", bytes);
}

// An `options.json` without entries still counts as empty, but a damaged one is passed on as an
// error. The other three count by presence alone and aren't opened, so even a damaged
// `servers.dat` makes the store non-empty.
core::Result<bool> sync_store_is_empty(const fs::path& dir) {
  auto options = VARU_TRY(read_synced_options(dir));
  if (options.size() != 0) return false;
  for (std::string_view name : {std::string_view("servers.dat"), kCommandHistory, kHotbars})
    if (exists_here(dir / name)) return false;
  return true;
}

// The id becomes a single folder name: `a/b` turns into `_invalid` and can't add a level to the
// path.
fs::path sync_snapshot_path(const fs::path& root, std::string_view id) {
  return instance_varu_dir(root / "instances" / core::safe_path_segment(id)) / "sync-snapshot.json";
}

core::Result<Snapshot> decode_snapshot(std::string_view bytes, std::string_view context) {
  return json::read_document(bytes, context, read_snapshot_value);
}

core::Result<std::string> encode_snapshot(const Snapshot& s) {
  J o = J::object();
  o["at"] = s.at;
  o["format"] = std::string(keybind_format_name(s.format));
  // None is left out rather than written as null; an empty map is written as `{}`, so decoding can
  // tell the two apart.
  if (s.options) o["options"] = map_json(*s.options);
  if (s.servers) {
    J entries = J::array();
    for (const auto& m : s.servers->entries) entries.push_back(J{{"key", m.key}, {"fingerprint", m.fingerprint}});
    o["servers"] = J{{"shared", s.servers->shared}, {"entries", std::move(entries)}};
  }
  J files = J::object();
  // A file without a digest is written as null. Dropping it would lose the record that the store
  // had no such file. `files` itself is written even when empty.
  for (const auto& [name, digest] : s.files) files[name] = digest ? J(*digest) : J();
  o["files"] = std::move(files);
  try {
    return o.dump();
  } catch (const nlohmann::json::exception& e) {
    return core::fail(snapshot_encode_error(e.what()));
  }
}

core::CoreError snapshot_encode_error(std::string source) {
  return core::CoreError::json("sync-snapshot.json", std::move(source));
}

}  // namespace varu::game::sync
