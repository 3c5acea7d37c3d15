// Folders of other launchers and plain game folders, written by the tests
// themselves from the formats' descriptions, and the state of a whole tree,
// to prove that a reader left a folder as it found it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varu::testing {

// Every entry below a folder (links not followed): type, mode, modification
// time in nanoseconds, SHA-256 of a file's bytes, a link's target.
struct TreeEntry {
  char type = '?';  // f, d, l or ?
  unsigned mode = 0;
  std::int64_t mtime_ns = 0;
  std::string content;  // SHA-256 hex for files, the target for links
  bool operator==(const TreeEntry&) const = default;
};
using TreeState = std::map<std::string, TreeEntry>;
TreeState tree_state(const std::filesystem::path& root);

// Writes a file (with its parents) and gives its path.
std::filesystem::path put_file(const std::filesystem::path& path, std::string_view content);
// Sets a file's modification time to whole seconds since 1970.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds);

// ---- MultiMC family ----

struct MmcComponentSpec {
  std::string uid;
  std::string version;  // empty: no "version"
  bool disabled = false;
  std::string cached_requires_json;  // the raw "cachedRequires" array, or empty
};
// An mmc-pack.json of format 1 with these components.
std::string mmc_pack_json(const std::vector<MmcComponentSpec>& components);

// One instance folder below `instances_dir`: instance.cfg ("[General]" and
// the lines given; none when `cfg` is none), mmc-pack.json (none when none)
// and its game folder (`game_dir`, made empty). Gives the instance folder.
std::filesystem::path write_mmc_instance(const std::filesystem::path& instances_dir, std::string_view folder,
                                         std::optional<std::string> cfg, std::optional<std::string> pack,
                                         std::string_view game_dir = ".minecraft");

// A launcher root: its settings file (`cfg_name`, with `cfg` as text), an
// instances folder with instgroups.json (when given) and an icons folder.
void write_mmc_root(const std::filesystem::path& root, std::string_view cfg_name, std::string_view cfg,
                    std::optional<std::string> instgroups = std::nullopt);

// ---- CurseForge ----

// <root>/Instances/<folder>/minecraftinstance.json with `json` as its text
// (no file when none). Gives the instance folder.
std::filesystem::path write_curseforge_instance(const std::filesystem::path& root, std::string_view folder,
                                                std::optional<std::string> json);

// ---- Modrinth App ----

// The profiles table with all the columns the app keeps, and its settings
// table, as SQL.
extern const char* const kModrinthProfilesTable;
extern const char* const kModrinthSettingsTable;
// Makes an SQLite database at `file` by running `sql` (tables and rows).
void write_sqlite_db(const std::filesystem::path& file, const std::string& sql);
// An INSERT into profiles of the given columns and SQL literals.
std::string modrinth_profile_insert(const std::vector<std::pair<std::string, std::string>>& values);

// ---- Minecraft Launcher ----

// A profiles file (launcher_profiles.json unless named otherwise) in `root`
// holding the profiles given as (id, the profile object's JSON text).
void write_profiles_file(const std::filesystem::path& root,
                         const std::vector<std::pair<std::string, std::string>>& profiles,
                         std::string_view file_name = "launcher_profiles.json");

// A version document with the keys the launcher writes: `inheritsFrom`
// (when given), the libraries by name, the game arguments (texts and a rule
// object between them), `minecraftArguments` (when given) and `downloads`.
struct VersionDocSpec {
  std::optional<std::string> inherits_from;
  std::vector<std::string> libraries;
  std::vector<std::string> game_arguments;
  std::optional<std::string> minecraft_arguments;
  bool downloads = false;
};
std::string version_doc_json(const VersionDocSpec& doc);

// A Java home: `dir`/bin/java as an executable file. Gives that file.
std::filesystem::path write_java_home(const std::filesystem::path& dir);

// ---- plain game folders ----

// A level.dat as the game writes it (gzip NBT): Data with Version.Name and
// LastPlayed (milliseconds) when given.
void write_level_dat(const std::filesystem::path& file, std::optional<std::string> version,
                     std::optional<std::int64_t> last_played_ms);
// The same document written by an independent NBT writer (uncompressed);
// false with a test failure when the peer can't run.
bool write_level_dat_with_peer(const std::filesystem::path& file, const std::string& version,
                               std::int64_t last_played_ms);
// A mod jar holding the given entries (each with a small body).
void write_mod_jar(const std::filesystem::path& file, const std::vector<std::string>& entries);
// versions/<id>/<id>.json with the given JSON text.
void write_version_json(const std::filesystem::path& game_dir, std::string_view id, std::string_view json);

}  // namespace varu::testing
