/*
 * Builds on disk what an import reads: instance folders, config and JSON files, SQLite databases,
 * version documents, world data and mod jars, laid out as other launchers keep them. Most writers
 * go through `put_file`, which makes the parent directories, and optional arguments leave out a
 * file or key so that a test can cover its absence. `tree_state` takes a snapshot of a directory,
 * and two snapshots can be compared to see whether anything below it changed. Some inputs are
 * pasted into JSON, SQL or a shell command as they are, so callers must pass text that is already
 * valid there.
 */
#include "tests/support/import_fixtures.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/util/hash.h"
#include "core/util/nbt.h"
#include "game/zip_test_support.h"
#include "tests/support/nbt_peer.h"

namespace varu::testing {

namespace fs = std::filesystem;

// Walks without following links and keys each entry by its path relative to `root`, which has no
// entry of its own. A missing root gives an empty state, and an error during the walk ends it with
// what was gathered so far.
TreeState tree_state(const fs::path& root) {
  TreeState out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    // `lstat` describes a link itself rather than its target. An entry that is gone by now is
    // skipped.
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    TreeEntry e;
    // The permission bits with setuid, setgid and sticky; the file type is kept apart in `type`.
    e.mode = st.st_mode & 07777;
    // Whole nanoseconds, so that two writes within one second still differ: 5 s and 7 ns give
    // 5000000007.
    e.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
      e.type = 'f';
      // A digest stands for the content. A file that can't be read still gets an entry, with a
      // fixed word in place of the digest.
      e.content = core::sha256_file_hex(it->path()).value_or("unreadable");
    } else if (S_ISDIR(st.st_mode)) {
      e.type = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      e.type = 'l';
      // An error code of its own, so that an unreadable link doesn't end the walk through `ec`.
      std::error_code link_ec;
      e.content = fs::read_symlink(it->path(), link_ec).string();
    }
    // Lexically: a link is named where it stands, not where it leads.
    out.emplace(it->path().lexically_relative(root).string(), e);
  }
  return out;
}

fs::path put_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the content is written out
  // before the path is returned. An existing file is replaced.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  return path;
}

// `seconds` counts from the Unix epoch. The file clock may have another epoch, hence the
// conversion instead of a plain cast.
void set_mtime(const fs::path& path, std::int64_t seconds) {
  const auto t = std::chrono::sys_seconds(std::chrono::seconds(seconds));
  fs::last_write_time(path, std::chrono::file_clock::from_sys(t));
}

// `uid` and `version` are pasted unescaped, and `cached_requires_json` must be a complete JSON
// value. A component with uid "a" and version "1" becomes {"uid": "a", "version": "1",
// "important": true}; an empty version leaves its key out.
std::string mmc_pack_json(const std::vector<MmcComponentSpec>& components) {
  std::string out = "{\n  \"formatVersion\": 1,\n  \"components\": [";
  for (std::size_t i = 0; i < components.size(); ++i) {
    const MmcComponentSpec& c = components[i];
    out += i == 0 ? "\n    {" : ",\n    {";
    out += "\"uid\": \"" + c.uid + "\"";
    if (!c.version.empty()) out += ", \"version\": \"" + c.version + "\"";
    if (c.disabled) out += ", \"disabled\": true";
    if (!c.cached_requires_json.empty()) out += ", \"cachedRequires\": " + c.cached_requires_json;
    out += ", \"important\": true}";
  }
  out += "\n  ]\n}\n";
  return out;
}

// `cfg` holds only the lines below the "[General]" header, which is added here. An empty string
// therefore writes a file with just the header, while nullopt writes no file.
fs::path write_mmc_instance(const fs::path& instances_dir, std::string_view folder, std::optional<std::string> cfg,
                            std::optional<std::string> pack, std::string_view game_dir) {
  const fs::path dir = instances_dir / folder;
  fs::create_directories(dir / game_dir);
  if (cfg) put_file(dir / "instance.cfg", "[General]\n" + *cfg);
  if (pack) put_file(dir / "mmc-pack.json", *pack);
  return dir;
}

void write_mmc_root(const fs::path& root, std::string_view cfg_name, std::string_view cfg,
                    std::optional<std::string> instgroups) {
  // Written as given, with no section header added, unlike an instance's config.
  put_file(root / cfg_name, cfg);
  fs::create_directories(root / "instances");
  fs::create_directories(root / "icons");
  if (instgroups) put_file(root / "instances" / "instgroups.json", *instgroups);
}

fs::path write_curseforge_instance(const fs::path& root, std::string_view folder, std::optional<std::string> json) {
  // The capital in "Instances" matters on a case-sensitive file system; the MMC layout uses a
  // lower-case name.
  const fs::path dir = root / "Instances" / folder;
  fs::create_directories(dir / "mods");
  if (json) put_file(dir / "minecraftinstance.json", *json);
  return dir;
}

// An insert must give `path`, `install_stage`, `name`, `game_version` and `mod_loader`: these are
// NOT NULL without a default. The other columns may be left out.
const char* const kModrinthProfilesTable =
    "CREATE TABLE profiles (path TEXT NOT NULL PRIMARY KEY, install_stage TEXT NOT NULL, name TEXT NOT NULL,"
    " icon_path TEXT, game_version TEXT NOT NULL, mod_loader TEXT NOT NULL, mod_loader_version TEXT,"
    " groups JSONB NOT NULL DEFAULT '[]', linked_project_id TEXT, linked_version_id TEXT, locked INTEGER,"
    " created INTEGER NOT NULL DEFAULT 0, modified INTEGER NOT NULL DEFAULT 0, last_played INTEGER,"
    " submitted_time_played INTEGER DEFAULT 0, recent_time_played INTEGER DEFAULT 0,"
    " override_java_path TEXT, override_extra_launch_args JSONB, override_custom_env_vars JSONB,"
    " override_mc_memory_max INTEGER, override_mc_force_fullscreen INTEGER, override_mc_game_resolution_x INTEGER,"
    " override_mc_game_resolution_y INTEGER, override_hook_pre_launch TEXT, override_hook_wrapper TEXT,"
    " override_hook_post_exit TEXT);";
// The key and its check together allow a single row, with id 0.
const char* const kModrinthSettingsTable =
    "CREATE TABLE settings (id INTEGER NOT NULL PRIMARY KEY CHECK (id = 0), max_concurrent_downloads INTEGER,"
    " custom_dir TEXT);";

// `sql` may hold several statements; they run in order up to the first that fails. An existing
// database is opened and added to, not replaced. A failed open ends only this function, so the
// caller goes on with the failure recorded.
void write_sqlite_db(const fs::path& file, const std::string& sql) {
  fs::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // EXPECT rather than ASSERT, so that the message is freed and the database closed after a
  // failure too.
  EXPECT_EQ(rc, SQLITE_OK) << (error != nullptr ? error : "") << "\n" << sql;
  sqlite3_free(error);
  sqlite3_close(db);
}

// Values are SQL literals, so text brings its own quotes: {"path", "'p'"} and {"name", "'A'"} give
// (path, name) VALUES ('p', 'A').
std::string modrinth_profile_insert(const std::vector<std::pair<std::string, std::string>>& values) {
  std::string names, literals;
  for (const auto& [name, literal] : values) {
    names += (names.empty() ? "" : ", ") + name;
    literals += (literals.empty() ? "" : ", ") + literal;
  }
  return "INSERT INTO profiles (" + names + ") VALUES (" + literals + ");\n";
}

void write_profiles_file(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& profiles,
                         std::string_view file_name) {
  std::string text = "{\n  \"profiles\": {";
  // Keys are escaped as JSON strings, while each value is pasted as the JSON it already is. The
  // order given is kept.
  for (std::size_t i = 0; i < profiles.size(); ++i)
    text += (i == 0 ? "\n    " : ",\n    ") + nlohmann::json(profiles[i].first).dump() + ": " + profiles[i].second;
  text += "\n  },\n  \"settings\": {\"enableSnapshots\": true},\n  \"version\": 3\n}\n";
  put_file(root / file_name, text);
}

std::string version_doc_json(const VersionDocSpec& doc) {
  nlohmann::ordered_json j;
  // The same id in every document, whatever id `write_version_json` files it under.
  j["id"] = "x";
  if (doc.inherits_from) j["inheritsFrom"] = *doc.inherits_from;
  j["type"] = "release";
  j["mainClass"] = "net.minecraft.client.main.Main";
  nlohmann::ordered_json libs = nlohmann::ordered_json::array();
  for (const std::string& name : doc.libraries) libs.push_back({{"name", name}, {"url", "https://maven.invalid/"}});
  j["libraries"] = libs;
  nlohmann::ordered_json game = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < doc.game_arguments.size(); ++i) {
    game.push_back(doc.game_arguments[i]);
    // After the first argument comes one in object form, so the list mixes both kinds: "--a",
    // "--b" becomes "--a", the object, "--b". An empty list stays empty.
    if (i == 0) game.push_back({{"rules", {{{"action", "allow"}}}}, {"value", "--demo"}});
  }
  j["arguments"] = {{"game", game}, {"jvm", nlohmann::ordered_json::array()}};
  // Added beside `arguments`, which is written in any case, so a document can carry both forms.
  if (doc.minecraft_arguments) j["minecraftArguments"] = *doc.minecraft_arguments;
  if (doc.downloads) j["downloads"] = {{"client", {{"sha1", "0"}, {"size", 1}, {"url", "https://x.invalid/c.jar"}}}};
  return j.dump(2);
}

fs::path write_java_home(const fs::path& dir) {
  const fs::path java = put_file(dir / "bin" / "java", "#!/bin/sh\n");
  // Replaces the mode with 0744: the owner can execute the file, which a newly written one doesn't
  // allow. The returned path is the binary, not the home directory.
  fs::permissions(java, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return java;
}

void write_level_dat(const fs::path& file, std::optional<std::string> version,
                     std::optional<std::int64_t> last_played_ms) {
  core::NbtCompound data;
  data.add("LevelName", "World").add("DataVersion", std::int32_t{3465});
  if (version) data.add("Version", core::NbtCompound().add("Id", std::int32_t{3465}).add("Name", *version));
  if (last_played_ms) data.add("LastPlayed", *last_played_ms);
  core::NbtCompound root;
  root.add("Data", data);
  auto bytes = core::nbt_write_file_bytes(root, true);
  ASSERT_TRUE(bytes.has_value());
  put_file(file, *bytes);
}

// False without a recorded failure means that there is no peer here, which lets a caller skip;
// when the peer is there but fails, a test failure is recorded as well.
bool write_level_dat_with_peer(const fs::path& file, const std::string& version, std::int64_t last_played_ms) {
  const fs::path dir = nbt_peer_dir();
  if (dir.empty()) return false;
  fs::create_directories(file.parent_path());
  // prismarine-nbt's typed form; a long is its [high, low] 32-bit halves.
  const auto high = static_cast<std::int32_t>(last_played_ms >> 32);
  // Both halves are signed, so the low one can be negative: 1700000000000 splits into 395 and
  // -807049216.
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(last_played_ms & 0xFFFFFFFF));
  const std::string doc = R"({"type":"compound","name":"","value":{"Data":{"type":"compound","value":{)"
                          R"("Version":{"type":"compound","value":{"Name":{"type":"string","value":")" +
                          version + R"("}}},"LastPlayed":{"type":"long","value":[)" + std::to_string(high) + "," +
                          std::to_string(low) + "]}}}}}";
  // The paths stand in single quotes and must not contain one. The timeout keeps a hung peer from
  // blocking the test.
  const std::string command = "timeout 30 node '" + (dir / "write.mjs").string() + "' '" + file.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "w");
  if (pipe == nullptr) {
    ADD_FAILURE() << "can't start the NBT peer";
    return false;
  }
  std::fwrite(doc.data(), 1, doc.size(), pipe);
  // Closes the peer's input, which ends the document, and waits for it to exit; the file can be
  // relied on only after that. The status is in wait form, so an exit code of 1 shows as 256.
  const int status = ::pclose(pipe);
  if (status != 0) {
    ADD_FAILURE() << "the NBT peer failed with status " << status;
    return false;
  }
  return true;
}

void write_mod_jar(const fs::path& file, const std::vector<std::string>& entries) {
  fs::create_directories(file.parent_path());
  std::vector<game::testing::ZipEntry> zip;
  for (const std::string& e : entries) zip.push_back({.name = e, .content = "{}", .deflate = true});
  // With no names given, the jar still gets one entry, so it is never an empty archive.
  if (zip.empty()) zip.push_back({.name = "a/B.class", .content = "class", .deflate = true});
  game::testing::write_zip(file, zip);
}

void write_version_json(const fs::path& game_dir, std::string_view id, std::string_view json) {
  // The id names both folder and file: "1.20" gives versions/1.20/1.20.json. The suffix is
  // appended, since replacing an extension would take ".20" for one.
  put_file(game_dir / "versions" / id / (std::string(id) + ".json"), json);
}

}  // namespace varu::testing
