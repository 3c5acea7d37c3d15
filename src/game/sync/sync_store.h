// The shared settings store `<data>/sync` beside its `config.json`: the
// shared `options.txt` values (`options.json`), the shared server list
// (`servers.dat`), the whole files `command_history.txt` and `hotbar.nbt`,
// and the snapshot an instance keeps of what the store last wrote into it
// (`.varu/sync-snapshot.json`).
//
// A damaged `options.json` or snapshot is a `Json` error naming the file and
// stays where it is; a damaged store `servers.dat` is set aside as
// `servers.dat.corrupt` and reads as no list. Every write replaces the whole
// file through a temporary sibling. All blocking.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/paths.h"
#include "game/instance/join.h"

namespace varu::game::sync {

// Keybind values name the key (the game's form since snapshot 17w43a), or
// are whole-number key codes (older games). Written "modern" and "legacy".
enum class KeybindFormat { Modern, Legacy };
std::string_view keybind_format_name(KeybindFormat format);

// Sorted by the keys' bytes.
using OptionMap = std::map<std::string, std::string, std::less<>>;

struct Keybinds {
  OptionMap modern;
  OptionMap legacy;
  bool operator==(const Keybinds&) const = default;
};

// The shared values: plain options by key, keybinds by format.
struct SyncedOptions {
  OptionMap options;
  Keybinds keys;
  // Entries of the three maps together.
  std::size_t size() const { return options.size() + keys.modern.size() + keys.legacy.size(); }
  bool operator==(const SyncedOptions&) const = default;
};

// One server of the list the store wrote: its key within the list and the
// digest of its content.
struct Mark {
  std::string key;
  std::string fingerprint;
  bool operator==(const Mark&) const = default;
};
struct ServersMark {
  bool shared = false;  // the store had a list
  std::vector<Mark> entries;
  bool operator==(const ServersMark&) const = default;
};

// What the store last wrote into an instance.
struct Snapshot {
  std::string at;  // RFC 3339, UTC
  KeybindFormat format = KeybindFormat::Modern;
  std::optional<OptionMap> options;
  std::optional<ServersMark> servers;
  // Store file name -> SHA-1 (lowercase hex) of what was written, or none
  // when the store had no such file.
  std::map<std::string, std::optional<std::string>, std::less<>> files;
  bool operator==(const Snapshot&) const = default;
};

inline constexpr std::string_view kCommandHistory = "command_history.txt";
inline constexpr std::string_view kHotbars = "hotbar.nbt";

// <data>/sync
std::filesystem::path sync_dir(const core::Paths& paths);

// `<dir>/options.json`; empty maps when the file is missing.
core::Result<SyncedOptions> read_synced_options(const std::filesystem::path& dir);
// Pretty-printed with a two-space indent: `options`, then `keys` (`modern`,
// `legacy`), each map in ascending key order.
core::Status write_synced_options(const std::filesystem::path& dir, const SyncedOptions& options);

// The store's list; none when `<dir>/servers.dat` is missing or damaged (a
// damaged file is set aside with a warning).
core::Result<std::optional<ServerEntries>> read_synced_servers(const std::filesystem::path& dir);
// Written uncompressed.
core::Status write_synced_servers(const std::filesystem::path& dir, const ServerEntries& entries);

// True when the store holds no option value and none of `servers.dat`,
// `command_history.txt` and `hotbar.nbt`.
core::Result<bool> sync_store_is_empty(const std::filesystem::path& dir);

// <root>/instances/<safe id>/.varu/sync-snapshot.json
std::filesystem::path sync_snapshot_path(const std::filesystem::path& root, std::string_view id);

// `Json` with the snapshot's path as context when the bytes aren't one.
core::Result<Snapshot> decode_snapshot(std::string_view bytes, std::string_view context);
// Compact JSON: `at`, `format`, `options` and `servers` when present, `files`.
core::Result<std::string> encode_snapshot(const Snapshot& snapshot);
// `Json` with the context "sync-snapshot.json".
core::CoreError snapshot_encode_error(std::string source);

}  // namespace varu::game::sync
