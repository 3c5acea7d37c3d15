/*
 * Carries settings between one instance's game directory and the shared store, in both directions.
 * The write pass applies the store's values to the game's files and leaves a snapshot as its last
 * step. The take pass uses that snapshot as the baseline that tells the game's own edits from
 * values the store handed out. Their order matters: a write that finds a snapshot runs the take
 * first, since replacing it would lose the earlier game's changes. Store errors are returned to
 * the caller, while an undecodable server list or jar is dealt with on the spot.
 */
#include "game/sync/sync_pass.h"

#include <zip.h>

#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/command_error.h"
#include "core/ignore.h"
#include "core/json/document.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/hash.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "game/instance/instance_config.h"
#include "game/sync/options_file.h"
#include "game/sync/options_merge.h"
#include "game/sync/server_list.h"
#include "game/sync/sync_config.h"
#include "game/sync/sync_store.h"

namespace varu::game::sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_game::sync";
// Compared with the unpacked text after each chunk of up to 16384 bytes, so the text can pass the
// limit by at most one chunk before reading stops.
constexpr std::uint64_t kVersionJsonLimit = 1u << 20;

std::string detail_of(const core::CoreError& e) { return core::error_detail(e).value_or(""); }

std::string joined(const std::vector<std::string>& parts) { return fmt::format("{}", fmt::join(parts, ", ")); }

fs::path backup_dir(const core::Paths& paths, std::string_view id) {
  return instance_varu_dir(paths, id) / "sync-backup";
}

// The instance's own files, copied aside once, before the store first
// writes into it.
void back_up_once(const core::Paths& paths, std::string_view id, const fs::path& game_dir) {
  const fs::path dir = backup_dir(paths, id);
  std::error_code ec;
  // The directory itself marks the backup as made, whatever it holds, so later calls leave the
  // first copies alone. Nothing is reported to the caller: a failed backup doesn't stop the pass.
  if (fs::exists(dir, ec) || ec) return;
  fs::create_directories(dir, ec);
  if (ec) return;
  for (std::string_view name : {std::string_view("options.txt"), std::string_view("servers.dat"), kCommandHistory, kHotbars})
    fs::copy_file(game_dir / name, dir / name, ec);  // a missing file is skipped
}

OptionsFile read_options_txt(const std::string& bytes) { return parse_options_file(core::utf8_lossy(bytes)); }

// Any name other than `kCommandHistory` answers for the hotbars, so callers must pass one of the
// two names.
bool kind_on(const SyncCategories& c, std::string_view name) {
  return name == kCommandHistory ? c.command_history : c.hotbars;
}

}  // namespace

core::Status replace_file(const fs::path& path, std::string_view bytes) { return core::write_atomic(path, bytes); }

core::Status write_if_changed(const fs::path& path, std::string_view bytes) {
  // An absent file counts as changed and is written. A read error is returned before anything is
  // replaced.
  auto current = VARU_TRY(core::read_file_if_present(path));
  if (current && *current == bytes) return {};
  return replace_file(path, bytes);
}

std::optional<std::int64_t> client_data_version(const fs::path& jar) {
  int error = 0;
  zip_t* zip = zip_open(jar.c_str(), ZIP_RDONLY, &error);
  if (!zip) return std::nullopt;
  std::string text;
  // Turns true once the entry is open and false again on a read error or too long a text, so a
  // partly read text is not parsed.
  bool ok = false;
  if (zip_int64_t index = zip_name_locate(zip, "version.json", 0); index >= 0) {
    if (zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0)) {
      std::array<char, 16384> buf{};
      ok = true;
      for (;;) {
        zip_int64_t n = zip_fread(file, buf.data(), buf.size());
        if (n < 0) {
          ok = false;
          break;
        }
        if (n == 0) break;
        text.append(buf.data(), static_cast<std::size_t>(n));
        if (text.size() > kVersionJsonLimit) {
          ok = false;
          break;
        }
      }
      zip_fclose(file);
    }
  }
  // The archive was opened read-only, so it is closed with the call that writes nothing back.
  zip_discard(zip);
  if (!ok || !core::utf8_valid(text)) return std::nullopt;
  auto doc = core::json::Document::parse(text);
  if (!doc) return std::nullopt;
  const auto root = doc->root();
  if (!root.is_object()) return std::nullopt;
  auto member = root.find("world_version");
  // A version given as text ("3955") or with a fraction (1.5) yields none, and so does an integer
  // too large for 64 signed bits.
  if (!member || member->kind() != core::json::Kind::Integer) return std::nullopt;
  auto n = member->integer<std::int64_t>();
  if (!n) return std::nullopt;
  return *n;
}

// Works through options, servers, then the two plain files, adding to the snapshot and the summary
// as it goes. An empty string, unlike none, means that the instance took part but there was
// nothing to list.
core::Result<std::optional<std::string>> write_instance_settings(const core::Paths& paths, std::string_view id,
                                                                 const InstanceConfig& instance,
                                                                 const fs::path& client_jar) {
  const fs::path snapshot_path = sync_snapshot_path(paths.root, id);
  {
    std::error_code ec;
    // Runs before the configuration is read, because the take can record a source in it. If the
    // take fails, the write ends here and the old snapshot stays.
    if (fs::exists(snapshot_path, ec)) {
      auto summary = VARU_TRY(take_session_changes(paths, id, instance));
      core::ignore(summary, "an earlier game's summary: the answer is this write's");
    }
  }
  const SyncConfig config = VARU_TRY(read_sync_config(paths));
  if (!takes_part_in_sync(config, id, instance)) return std::optional<std::string>();
  const fs::path game_dir = instance_game_dir(paths, id);
  const fs::path store = sync_dir(paths);
  // Placed after the check for taking part, so an instance left out gets no backup directory, and
  // before the first write to a game file.
  back_up_once(paths, id, game_dir);

  const KeybindFormat version_format =
      uses_legacy_keybinds(instance.game_version) ? KeybindFormat::Legacy : KeybindFormat::Modern;
  Snapshot snapshot{.at = core::now_rfc3339(), .format = version_format};
  std::vector<std::string> summary;

  if (config.categories.options) {
    auto bytes = VARU_TRY(core::read_file_if_present(game_dir / "options.txt"));
    OptionsFile file = read_options_txt(bytes.value_or(""));
    // The format found in the file's own lines wins over the one the game version suggests. The
    // snapshot carries it to the take, which must compare and store key bindings in the same
    // format.
    const KeybindFormat format = keybind_format(file.lines).value_or(version_format);
    snapshot.format = format;
    const SyncedOptions values = VARU_TRY(read_synced_options(store));
    // Matters when the store has values and the file has no data version. A version from the jar
    // is inserted; without one, a legacy file goes on as it is and a modern one is skipped.
    // Skipping leaves `snapshot.options` unset, so the take ignores options instead of comparing
    // with values that were not applied.
    bool go_on = true;
    if (values.size() != 0 && !has_data_version(file)) {
      // A modern game reads a file without a data version as a very old one
      // and resets its values.
      if (auto version = client_data_version(client_jar))
        insert_data_version(file, *version);
      else if (format == KeybindFormat::Modern)
        go_on = false;
    }
    if (go_on) {
      OptionMap applied = apply_synced_options(file, values, format, config.groups);
      if (file.changed) VARU_TRY_VOID(replace_file(game_dir / "options.txt", render_options_file(file)));
      summary.push_back(fmt::format("{} options", applied.size()));
      snapshot.options = std::move(applied);
    }
  }

  if (config.categories.servers) {
    auto list = VARU_TRY(read_synced_servers(store));
    // No shared list differs from an empty one: the instance's file is left alone, and `shared =
    // false` tells the take to adopt the game's whole list instead of merging.
    if (!list) {
      snapshot.servers = ServersMark{.shared = false};
    } else {
      auto bytes = VARU_TRY(encode_servers_dat(*list));
      VARU_TRY_VOID(write_if_changed(game_dir / "servers.dat", bytes));
      summary.push_back(fmt::format("{} servers", list->size()));
      snapshot.servers = ServersMark{.shared = true, .entries = server_marks(*list)};
    }
  }

  for (std::string_view name : {kCommandHistory, kHotbars}) {
    if (!kind_on(config.categories, name)) continue;
    auto bytes = VARU_TRY(core::read_file_if_present(store / name));
    if (!bytes) {
      // The empty mark means the store had no such file, so the take accepts whatever the game
      // directory holds.
      snapshot.files.insert_or_assign(std::string(name), std::nullopt);
      continue;
    }
    VARU_TRY_VOID(write_if_changed(game_dir / name, *bytes));
    summary.emplace_back(name);
    snapshot.files.insert_or_assign(std::string(name), core::sha1_hex(*bytes));
  }

  auto encoded = VARU_TRY(encode_snapshot(snapshot));
  // Written after the game files, so its marks describe what is already in place.
  VARU_TRY_VOID(replace_file(snapshot_path, encoded));
  return std::optional<std::string>(joined(summary));
}

// Compares with the snapshot, not the store, because another instance may have changed the store
// meanwhile. If both got fov 0.5 and B stored 0.7, A's file still at 0.5 counts as unchanged and
// B's value stays.
core::Result<std::optional<std::string>> take_session_changes(const core::Paths& paths, std::string_view id,
                                                              const InstanceConfig& instance) {
  const fs::path snapshot_path = sync_snapshot_path(paths.root, id);
  auto bytes = core::read_file_if_present(snapshot_path);
  // No file means there is no game to account for. A read error goes on and ends like a damaged
  // snapshot.
  if (bytes && !*bytes) return std::optional<std::string>();
  std::error_code ec;
  auto snapshot = bytes ? decode_snapshot(**bytes, core::utf8_lossy(snapshot_path.native()))
                        : core::Result<Snapshot>(core::fail(bytes.error()));
  if (!snapshot) {
    core::log::warn(kTarget, "{}: {}", snapshot_path.string(), detail_of(snapshot.error()));
    fs::remove(snapshot_path, ec);
    return std::optional<std::string>();
  }
  // The snapshot goes only once the store holds what the game changed: a
  // pass cut short (a kill, a failed write) leaves it for the next one, and
  // taking the same game twice writes the same values again.
  SyncConfig config = VARU_TRY(read_sync_config(paths));
  if (!takes_part_in_sync(config, id, instance)) {
    fs::remove(snapshot_path, ec);
    return std::optional<std::string>();
  }
  const fs::path game_dir = instance_game_dir(paths, id);
  const fs::path store = sync_dir(paths);
  std::vector<std::string> summary;

  if (snapshot->options && config.categories.options) {
    if (auto text = VARU_TRY(core::read_file_if_present(game_dir / "options.txt"))) {
      const OptionsFile file = read_options_txt(*text);
      SyncedOptions values = VARU_TRY(read_synced_options(store));
      auto changes = changed_options(file, *snapshot->options, values, snapshot->format, config.groups);
      if (!changes.empty()) {
        // Modern and legacy key bindings are stored apart, so the snapshot's format picks the set
        // that a changed key goes to.
        for (const auto& [key, value] : changes) store_option(values, key, snapshot->format, value);
        VARU_TRY_VOID(write_synced_options(store, values));
        summary.push_back(fmt::format("{} options", changes.size()));
      }
    }
  }

  if (snapshot->servers && config.categories.servers) {
    if (auto raw = VARU_TRY(core::read_file_if_present(game_dir / "servers.dat"))) {
      auto mine = read_servers_dat(*raw);
      // An undecodable list must not pass for one whose servers were all removed. The other
      // categories still go on.
      if (!mine) {
        core::log::warn(kTarget, "{}: servers.dat not read ({}): the shared list stays", id, detail_of(mine.error()));
      } else {
        auto shared = VARU_TRY(read_synced_servers(store));
        // The handed-out list is the base of a three-way merge, which lets one instance's removal
        // and another's edit both survive.
        ServerEntries merged = snapshot->servers->shared
                                   ? merge_server_lists(snapshot->servers->entries, *mine, shared.value_or(ServerEntries{}))
                                   : std::move(*mine);
        if (!shared || merged != *shared) {
          VARU_TRY_VOID(write_synced_servers(store, merged));
          summary.push_back(fmt::format("{} servers", merged.size()));
        }
      }
    }
  }

  for (const auto& [name, recorded] : snapshot->files) {
    // These names come from a decoded file and become paths, so the two known ones alone get
    // through.
    if ((name != kCommandHistory && name != kHotbars) || !kind_on(config.categories, name)) continue;
    auto file = VARU_TRY(core::read_file_if_present(game_dir / name));
    // A file missing from the game directory does not remove the store's copy.
    if (!file) continue;
    if (recorded && core::sha1_hex(*file) == *recorded) continue;
    VARU_TRY_VOID(core::write_atomic(store / name, *file));
    summary.push_back(name);
  }

  // Checked after the store's writes, so the first take that leaves something in the store names
  // its instance as the source. Later takes keep that source.
  if (!config.source && !VARU_TRY(sync_store_is_empty(store))) {
    config.source = SyncSource{.kind = "instance", .instance_id = std::string(id), .name = instance.name,
                               .at = core::now_rfc3339()};
    VARU_TRY_VOID(write_sync_config(paths, config));
  }
  fs::remove(snapshot_path, ec);
  return std::optional<std::string>(joined(summary));
}

}  // namespace varu::game::sync
