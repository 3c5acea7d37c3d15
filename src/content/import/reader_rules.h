// The rules every reader of another launcher's folder applies: names,
// mod counts, loader texts, JVM arguments and memory sizes, the removal of
// commands from records of unknown folders, the Modrinth link of a record,
// why a record is not offered, and which entries of a game folder an import
// never copies or counts. None of them fails, logs or locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/import/instance_record.h"

namespace varu::content {

// The notices these routines raise.
inline constexpr std::string_view kNoticeJavaAgentMissing = "java_agent_path_missing";
inline constexpr std::string_view kNoticeCommandsNotImported = "commands_not_imported";
// A Java the source names that the record doesn't take over.
inline constexpr std::string_view kNoticeJavaPathDropped = "java_path_dropped";

// A name as another launcher wrote it: without the characters below U+0020
// and from U+007F to U+009F, trimmed of Unicode white space; inner spaces
// stay as they are (unlike `clean_display_text`).
std::string clean_import_name(std::string_view text);

// The entries of `game_dir`/mods whose names end, ASCII case aside, in
// ".jar" or ".jar.disabled" (of any file type). None when the folder can't
// be listed.
std::optional<std::uint32_t> count_mod_files(const std::filesystem::path& game_dir);

// The loader named loosely, with its version (blank becomes none; a
// non-blank one is kept untrimmed). None for an unknown name and vanilla.
std::optional<ImportedLoader> loader_spec(std::string_view name, std::optional<std::string_view> version);

// A loader text of the form name-version, where the version may begin with
// "{game_version}-" or end with "-{game_version}" (both removed):
// "forge-1.20.1-47.2.0" and "fabric-0.15.7-1.20.1" for game version 1.20.1.
std::optional<ImportedLoader> loader_from_dashed_text(std::string_view text, std::string_view game_version);

// Splits `text` into words as a shell would and keeps the JVM arguments an
// instance may carry over: -Xmx/-Xms become `max_mb`/`min_mb` (a later
// readable one wins; the words go), -Djava.library.path= goes, -cp and
// -classpath go with their value, and a -javaagent: whose file doesn't exist
// stays but adds `java_agent_path_missing`.
std::vector<std::string> split_jvm_args(std::string_view text, std::optional<std::uint32_t>& min_mb,
                                        std::optional<std::uint32_t>& max_mb, std::vector<std::string>& notices);

// For records of folders that aren't known launcher folders: removes unsafe
// JVM arguments and their agent notices; when it removed one, or the record
// had hooks or environment variables, drops those too and adds
// `commands_not_imported`.
void strip_commands(ImportedInstance& record);

// The Modrinth project and version a record's modpack names, when it is a
// "modrinth" pack with both ids non-blank (given trimmed).
struct ModrinthLink {
  std::string project_id;
  std::string version_id;
  bool operator==(const ModrinthLink&) const = default;
};
std::optional<ModrinthLink> modrinth_link_of(const ImportedInstance& record);

// Why a record is not offered ("{name}: still installing", "...: unsupported
// (notices)", "...: unreadable (error)"); none for shown records.
std::optional<std::string> skip_reason(const ImportedInstance& record);

// True for an entry (relative to a game folder) that imports never copy and
// never count: other launchers' files, caches, logs, the game's shared
// files, partial downloads and anything holding account data; saves and
// screenshots unless asked for.
bool skip_entry(const std::filesystem::path& relative, bool include_saves, bool include_screenshots);

// The bytes of the regular files below `game_dir` that `skip_entry` keeps
// (links not followed). 0 for a folder that doesn't exist; none when its
// metadata can't be read otherwise, or when `deadline` comes first (looked
// at before each folder is listed).
std::optional<std::uint64_t> folder_size_until(const std::filesystem::path& game_dir, bool include_saves,
                                               bool include_screenshots,
                                               std::chrono::steady_clock::time_point deadline);

// The form in which folders are compared: the canonical path when it
// exists; otherwise the resolved parent with the last plain name appended;
// otherwise the path as given.
std::filesystem::path resolve_existing_path(const std::filesystem::path& path);

// A -Xmx/-Xms size ("4G", "512m", bytes without a suffix) in MiB; none
// below 1 MiB, from 2^52 bytes on, or for anything else after the digits
// than one of k, m, g, t in either case.
std::optional<std::uint32_t> parse_memory_mb(std::string_view text);

// False for JVM arguments that load code or read options from elsewhere
// (argument files, agents, boot class path, error hooks, native library
// folders); true for all others, the empty one included.
bool jvm_arg_allowed(std::string_view argument);

}  // namespace varu::content
