/*
 * Turns a Modrinth App data folder into a list of importable instances. When `app.db` exists, its
 * profile rows are queried through SQLite and each usable row becomes an instance; otherwise each
 * folder under `profiles` is read through its `profile.json`. A database that can't be opened in
 * place is read again from a temporary copy, and one that can't be read at all still shows up as a
 * single unreadable instance. The column table, the generated SELECT and the row reader share one
 * column order, so they have to change together.
 */
#include "content/import/modrinth_app.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "content/import/file_text.h"
#include "content/import/launcher_records.h"
#include "content/import/reader_rules.h"
#include "core/json/record.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

// The custom profiles folder and every profile row, or the first failure.
std::expected<ModrinthProfiles, SqliteFailure> query_modrinth_profiles(const std::filesystem::path& database,
                                                                       const DatabaseOpener& open = {});

}  // namespace

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

// `json` marks a column that the SELECT wraps in `json()`, so that it arrives as text that
// string_array or env_pairs can parse.
struct Column {
  std::string_view name;
  bool json;
};
// The profile columns in the order selected and read. Only these names ever
// enter a statement, and only after the table listed them.
constexpr std::array<Column, 25> kProfileColumns = {{
    {"path", false},
    {"install_stage", false},
    {"name", false},
    {"icon_path", false},
    {"game_version", false},
    {"mod_loader", false},
    {"mod_loader_version", false},
    {"groups", true},
    {"linked_project_id", false},
    {"linked_version_id", false},
    {"created", false},
    {"modified", false},
    {"last_played", false},
    {"submitted_time_played", false},
    {"recent_time_played", false},
    {"override_java_path", false},
    {"override_extra_launch_args", true},
    {"override_custom_env_vars", true},
    {"override_mc_memory_max", false},
    {"override_mc_force_fullscreen", false},
    {"override_mc_game_resolution_x", false},
    {"override_mc_game_resolution_y", false},
    {"override_hook_pre_launch", false},
    {"override_hook_wrapper", false},
    {"override_hook_post_exit", false},
}};

// sqlite3_close refuses a connection that still has unfinalized statements.
// query_modrinth_profiles declares its Db before any Statement, so the statements are destroyed
// first and the close goes through.
struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// The message describes the most recent call on the handle, so this has to run before any other
// SQLite call on it. Without a handle, only the generic text for the code is available.
SqliteFailure failure_of(sqlite3* db, int code) {
  return SqliteFailure{code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
}

// On failure the error carries the extended code, so callers that compare with a primary code such
// as SQLITE_BUSY mask it with 0xFF first.
std::expected<Statement, SqliteFailure> prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement statement(raw);
  if (rc != SQLITE_OK) return std::unexpected(failure_of(db, sqlite3_extended_errcode(db)));
  return statement;
}

// `column` is both the result index and the index into kProfileColumns, which is how the message
// can name the column.
SqliteFailure mismatch(int column) {
  return SqliteFailure{SQLITE_MISMATCH, std::string(sqlite3_errstr(SQLITE_MISMATCH)) + " in column `" +
                                            std::string(kProfileColumns.at(static_cast<std::size_t>(column)).name) +
                                            "`"};
}

// NULL and empty text both come back as nullopt, so callers never see a present but empty string.
// Any other storage class, or text that isn't valid UTF-8, is a mismatch, which ends the whole
// query.
std::expected<std::optional<std::string>, SqliteFailure> text_column(sqlite3_stmt* row, int column) {
  const int type = sqlite3_column_type(row, column);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_TEXT) return std::unexpected(mismatch(column));
  // The text is fetched before its byte count, since fetching may convert the value and change its
  // length. Using the count rather than a terminator keeps embedded NUL bytes.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  std::string text(bytes != nullptr ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
  if (!core::utf8_valid(text)) return std::unexpected(mismatch(column));
  if (text.empty()) return std::nullopt;
  return text;
}

// Strict about storage: a real number or numeric text is a mismatch and isn't converted.
std::expected<std::optional<std::int64_t>, SqliteFailure> int_column(sqlite3_stmt* row, int column) {
  const int type = sqlite3_column_type(row, column);
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_INTEGER) return std::unexpected(mismatch(column));
  return sqlite3_column_int64(row, column);
}

bool single_segment(std::string_view name) {
  // The explicit length of 3 keeps the NUL in the set of rejected characters; built from the
  // literal alone, the view would end before it.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == name.npos;
}

// An error while checking, such as a folder that may not be searched, counts as not existing and
// doesn't throw.
bool exists_at(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

std::optional<std::vector<std::string>> string_array(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::nullopt;
  auto items = json::read_as<std::vector<std::string>>(doc->root());
  if (!items) return std::nullopt;
  return std::move(*items);
}

// All or nothing: `[["A","1"],["B"]]` gives an empty list, because one entry that isn't a pair
// discards the others too.
std::vector<std::pair<std::string, std::string>> env_pairs(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return {};
  auto pairs = json::read_as<std::vector<std::vector<std::string>>>(doc->root());
  if (!pairs) return {};
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& p : *pairs) {
    if (p.size() != 2) return {};
    out.emplace_back(std::move(p[0]), std::move(p[1]));
  }
  return out;
}

// 4294967295 passes, while 4294967296 and -1 become nullopt, so the cast never wraps.
std::optional<std::uint32_t> fits_u32(std::optional<std::int64_t> v) {
  if (!v || *v < 0 || *v > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::int64_t> rfc3339_seconds(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return internal::rfc3339_unix_seconds(*text);
}

// Every stage other than exactly "installed" counts as incomplete, including an empty one from a
// NULL column.
ImportStatus stage_status(std::string_view stage) {
  return stage == "installed" ? ImportStatus::Ready : ImportStatus::Incomplete;
}

void set_icon(ImportedInstance& r, const std::optional<std::string>& icon) {
  if (icon && exists_at(*icon)) r.icon = import_icon::File{fs::path(*icon)};
}

// Gives nullopt for a path that isn't one plain folder name. The path is joined to `profiles`, and
// a value such as `../x` or `/x` would lead out of that folder.
std::optional<ImportedInstance> record_of_row(const ModrinthProfileRow& row, const fs::path& root,
                                              const fs::path& profiles) {
  if (!single_segment(row.path)) return std::nullopt;
  ImportedInstance r = new_imported_instance(ImportKind::ModrinthApp, root, row.path, profiles / row.path,
                                             row.name.empty() ? row.path : row.name);
  r.status = stage_status(row.install_stage);
  if (!row.game_version.empty()) r.game_version = row.game_version;
  std::optional<std::string_view> version = row.mod_loader_version;
  const std::string prefix = row.game_version + "-";
  // Strips a leading game version from the loader version: with game version `1.20.1`,
  // `1.20.1-47.2.0` becomes `47.2.0`. A version without that prefix stays as it is.
  if (version && version->starts_with(prefix)) version->remove_prefix(prefix.size());
  r.loader = loader_spec(row.mod_loader, version);
  if (row.groups)
    if (auto groups = string_array(*row.groups); groups && !groups->empty()) r.group = groups->front();
  if (row.linked_project_id) r.managed_pack = ManagedPack{"modrinth", *row.linked_project_id, row.linked_version_id};
  // An empty optional compares less than any value, so NULL, zero and negative numbers all leave
  // the field unset. For the play time, the same test keeps a negative sum from wrapping in the
  // unsigned cast.
  if (row.created > 0) r.created = row.created;
  if (row.last_played > 0) r.last_played = row.last_played;
  if (row.time_played > 0) r.play_time_seconds = static_cast<std::uint64_t>(row.time_played);
  set_icon(r, row.icon_path);
  if (row.override_java_path) {
    // A Java path is kept only if it exists and lies outside the launcher's own folder. Otherwise
    // the instance carries a notice and no path.
    if (exists_at(*row.override_java_path) && !internal::lies_inside(*row.override_java_path, root)) {
      r.java_path = row.override_java_path;
    } else {
      r.notices.emplace_back("java_path_dropped");
    }
  }
  if (row.override_extra_launch_args) {
    // The stored array is flattened into one command line, each argument quoted as needed, because
    // split_jvm_args takes a single string. For example, `["-Da=b c","-Xss2M"]` becomes `'-Da=b c'
    // -Xss2M`. Text that isn't an array of strings is skipped.
    if (auto args = string_array(*row.override_extra_launch_args)) {
      std::string joined;
      for (const std::string& a : *args) {
        if (!joined.empty()) joined += ' ';
        joined += quote_launch_argument(a);
      }
      r.jvm_args = split_jvm_args(joined, r.memory_min_mb, r.memory_max_mb, r.notices);
    }
  }
  // Has to stay after the argument split, which is also handed memory_max_mb: this way a usable
  // column value has the last word. A missing or out of range one leaves the field alone.
  if (const auto max = fits_u32(row.override_mc_memory_max)) r.memory_max_mb = max;
  if (row.override_custom_env_vars) r.env = env_pairs(*row.override_custom_env_vars);
  // One override is enough to create the window record. Fullscreen is set only by a stored 1; NULL
  // or any other number means false.
  if (row.override_mc_force_fullscreen || row.override_mc_game_resolution_x || row.override_mc_game_resolution_y)
    r.window = ImportedWindow{.width = fits_u32(row.override_mc_game_resolution_x),
                              .height = fits_u32(row.override_mc_game_resolution_y),
                              .maximized = false,
                              .fullscreen = row.override_mc_force_fullscreen == 1};
  if (row.override_hook_pre_launch || row.override_hook_wrapper || row.override_hook_post_exit)
    r.hooks = LaunchHooks{row.override_hook_pre_launch, row.override_hook_wrapper, row.override_hook_post_exit};
  r.mods_count = count_mod_files(r.game_dir);
  return r;
}

// Stands for the whole database when no profile can be listed, so the source still shows one entry
// that carries the error text. It uses `app.db` as its id in place of a profile path.
ImportedInstance unreadable_database(const fs::path& root, const std::string& name, std::string error) {
  ImportedInstance r =
      new_imported_instance(ImportKind::ModrinthApp, root, std::string("app.db"), root / "profiles", name);
  r.status = ImportStatus::Unreadable;
  r.error = std::move(error);
  return r;
}

// The database read from a private copy: for a file the library can't open
// where it lies. The copy is always removed.
core::TextResult<ModrinthProfiles> query_copy(const fs::path& root, const DatabaseOpener& open) {
  const fs::path dir = fs::temp_directory_path() /
                       ("varu-import-" + std::to_string(::getpid()) + "-" + std::to_string(core::now_unix_ms()));
  // mkdir fails if the name is already taken, so an existing folder is never reused. The umask can
  // only remove bits from the requested mode; the chmod after it sets exactly 0700, leaving the
  // copy accessible to this user alone.
  if (::mkdir(dir.c_str(), 0700) != 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
  ::chmod(dir.c_str(), 0700);
  core::TextResult<ModrinthProfiles> out = std::unexpected(std::string());
  std::error_code ec;
  // In write-ahead mode, recent commits may exist only in the `-wal` file, so copying `app.db`
  // alone could lose them. A file that doesn't exist is skipped, while a failed copy ends the loop
  // with its message.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path from = root / (std::string("app.db") + suffix);
    if (!fs::exists(from, ec)) continue;
    fs::copy_file(from, dir / from.filename(), ec);
    if (ec) {
      out = std::unexpected(ec.message());
      break;
    }
  }
  if (!ec) {
    auto read = query_modrinth_profiles(dir / "app.db", open);
    if (read) {
      out = std::move(*read);
    } else {
      out = std::unexpected(std::move(read.error().text));
    }
  }
  // The query has returned by now, so its connection to the copy is closed. The result is already
  // settled, and a failed removal doesn't change it.
  fs::remove_all(dir, ec);
  return out;
}

std::vector<ImportedInstance> read_database(const fs::path& root, const std::string& name, const DatabaseOpener& open) {
  auto profiles = query_modrinth_profiles(root / "app.db", open);
  if (!profiles) {
    // SQLite keeps the primary code in the low byte of an extended one: 264, a read-only variant,
    // masks to 8, which is SQLITE_READONLY. A busy database is reported as locked and not copied;
    // only read-only and can't-open failures go on to the copy.
    const int primary = profiles.error().code & 0xFF;
    if (primary == SQLITE_BUSY) return {unreadable_database(root, name, std::string(kDatabaseLockedError))};
    if (primary != SQLITE_READONLY && primary != SQLITE_CANTOPEN)
      return {unreadable_database(root, name, profiles.error().text)};
    auto copied = query_copy(root, open);
    if (!copied) return {unreadable_database(root, name, copied.error())};
    profiles = std::move(*copied);
  }
  fs::path folder = root / "profiles";
  // The setting names the parent folder: `/data/mr` means profiles in `/data/mr/profiles`. If that
  // isn't a directory, the default under the root stays in use.
  if (profiles->custom_dir) {
    std::error_code ec;
    const fs::path custom = fs::path(*profiles->custom_dir) / "profiles";
    if (fs::is_directory(custom, ec)) folder = custom;
  }
  std::vector<ImportedInstance> out;
  for (const ModrinthProfileRow& row : profiles->rows)
    if (auto r = record_of_row(row, root, folder)) out.push_back(std::move(*r));
  return out;
}

std::optional<std::vector<ImportedInstance>> read_legacy_folders(const fs::path& root) {
  const core::FolderListing profiles = core::list_folder(root / "profiles");
  // Only a listing that failed without yielding anything means there is no source here. An empty
  // folder gives an empty list, and a listing that broke off partway still uses the entries it
  // has.
  if (profiles.entries.empty() && profiles.error) return std::nullopt;
  std::vector<ImportedInstance> out;
  for (const fs::directory_entry& listed : profiles.entries) {
    const fs::path& folder = listed.path();
    const std::string entry = internal::folder_name_of(folder);
    auto text = core::read_whole_file(folder / "profile.json");
    // A folder whose `profile.json` can't be read is left out, while one whose file reads but
    // doesn't parse is listed as unreadable with the parse error.
    if (!text) continue;
    auto profile = read_modrinth_legacy_profile(*text);
    if (!profile) {
      ImportedInstance r = new_imported_instance(ImportKind::ModrinthApp, root, entry, folder, entry);
      r.status = ImportStatus::Unreadable;
      r.error = profile.error().text();
      out.push_back(std::move(r));
      continue;
    }
    const ModrinthLegacyMetadata& m = profile->metadata;
    // The recorded path serves only as the id, with the folder name as its fallback. The game
    // folder is always the one that was listed, so an outdated recorded path can't redirect it.
    ImportedInstance r = new_imported_instance(ImportKind::ModrinthApp, root,
                                               profile->path.empty() ? entry : profile->path, folder, m.name);
    r.status = stage_status(profile->install_stage);
    if (!m.game_version.empty()) r.game_version = m.game_version;
    r.loader = loader_spec(m.loader, m.loader_version);
    if (!m.groups.empty()) r.group = m.groups.front();
    if (m.linked && m.linked_project_id)
      r.managed_pack = ManagedPack{"modrinth", *m.linked_project_id, m.linked_version_id};
    // Dates are text here, unlike the integer columns of the database, and are converted to Unix
    // seconds.
    r.created = rfc3339_seconds(m.date_created);
    r.last_played = rfc3339_seconds(m.last_played);
    if (const std::uint64_t played = m.submitted_time_played + m.recent_time_played; played != 0)
      r.play_time_seconds = played;
    set_icon(r, m.icon);
    r.mods_count = count_mod_files(r.game_dir);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// SQLite may hand back a handle even when opening fails, so the caller must close `*db` whatever
// the result. Without SQLite's own mutex, the connection must not be used by two threads at once.
int open_database_read_only(const fs::path& file, sqlite3** db) {
  return sqlite3_open_v2(file.c_str(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
}

// Quotes one argument so that it stays whole inside a joined command line. Text without
// whitespace, quotes or backslashes is returned unchanged; `it's` becomes `'it'\''s'`, closing the
// quotes around an escaped apostrophe and opening them again.
std::string quote_launch_argument(std::string_view argument) {
  bool special = false;
  // Walks by code point so that Unicode spaces are noticed too. Bytes that don't decode are
  // stepped over and don't trigger quoting.
  for (std::size_t i = 0; i < argument.size();) {
    const core::Utf8Step step = core::utf8_decode_at(argument, i);
    if (step.ok && (core::unicode_space(step.code_point) || step.code_point == '"' || step.code_point == '\'' ||
                    step.code_point == '\\'))
      special = true;
    i += step.length;
  }
  if (!special) return std::string(argument);
  std::string out = "'";
  // Going byte by byte is fine here: an apostrophe is ASCII and never occurs inside a multi-byte
  // UTF-8 sequence.
  for (const char c : argument) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

namespace {

// One row of the "SELECT {columns} FROM profiles" statement.
std::expected<ModrinthProfileRow, SqliteFailure> read_profile_row(sqlite3_stmt* row) {
  ModrinthProfileRow r;
  // Running column index, advanced by each reader below. The calls must follow kProfileColumns
  // exactly, with a skipped column still counted; otherwise every later field would take its
  // neighbour's value.
  int i = 0;
  auto text = [&](std::optional<std::string>& out) -> std::expected<void, SqliteFailure> {
    out = VARU_TRY(text_column(row, i++));
    return {};
  };
  // For fields where missing and empty mean the same: NULL becomes an empty string, whereas `text`
  // keeps it as nullopt.
  auto plain = [&](std::string& out) -> std::expected<void, SqliteFailure> {
    out = VARU_TRY(text_column(row, i++)).value_or("");
    return {};
  };
  auto integer = [&](std::optional<std::int64_t>& out) -> std::expected<void, SqliteFailure> {
    out = VARU_TRY(int_column(row, i++));
    return {};
  };
  std::optional<std::int64_t> modified, submitted, recent;
  VARU_TRY_VOID(plain(r.path));
  VARU_TRY_VOID(plain(r.install_stage));
  VARU_TRY_VOID(plain(r.name));
  VARU_TRY_VOID(text(r.icon_path));
  VARU_TRY_VOID(plain(r.game_version));
  VARU_TRY_VOID(plain(r.mod_loader));
  VARU_TRY_VOID(text(r.mod_loader_version));
  VARU_TRY_VOID(text(r.groups));
  VARU_TRY_VOID(text(r.linked_project_id));
  VARU_TRY_VOID(text(r.linked_version_id));
  VARU_TRY_VOID(integer(r.created));
  ++i;  // modified: selected, never read
  VARU_TRY_VOID(integer(r.last_played));
  VARU_TRY_VOID(integer(submitted));
  VARU_TRY_VOID(integer(recent));
  // A missing half counts as zero, so 120 submitted with a NULL recent time gives 120.
  r.time_played = submitted.value_or(0) + recent.value_or(0);
  VARU_TRY_VOID(text(r.override_java_path));
  VARU_TRY_VOID(text(r.override_extra_launch_args));
  VARU_TRY_VOID(text(r.override_custom_env_vars));
  VARU_TRY_VOID(integer(r.override_mc_memory_max));
  VARU_TRY_VOID(integer(r.override_mc_force_fullscreen));
  VARU_TRY_VOID(integer(r.override_mc_game_resolution_x));
  VARU_TRY_VOID(integer(r.override_mc_game_resolution_y));
  VARU_TRY_VOID(text(r.override_hook_pre_launch));
  VARU_TRY_VOID(text(r.override_hook_wrapper));
  VARU_TRY_VOID(text(r.override_hook_post_exit));
  return r;
}

// Every row, or the failure of the first row that doesn't step or read.
std::expected<std::vector<ModrinthProfileRow>, SqliteFailure> collect_profile_rows(sqlite3_stmt* statement) {
  // Rows gathered so far are dropped when a later one fails, so a caller gets the complete list or
  // an error, never a part.
  std::vector<ModrinthProfileRow> rows;
  for (;;) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) return rows;
    if (rc != SQLITE_ROW)
      return std::unexpected(
          failure_of(sqlite3_db_handle(statement), sqlite3_extended_errcode(sqlite3_db_handle(statement))));
    rows.push_back(VARU_TRY(read_profile_row(statement)));
  }
}

std::expected<ModrinthProfiles, SqliteFailure> query_modrinth_profiles(const fs::path& database,
                                                                       const DatabaseOpener& open) {
  sqlite3* raw = nullptr;
  const int rc = open ? open(database, &raw) : open_database_read_only(database, &raw);
  // Takes ownership before the result is checked, so a handle from a failed open is closed as
  // well.
  Db db(raw);
  if (rc != SQLITE_OK) {
    // The handle's own code when it tells the same failure in more detail.
    if (raw != nullptr && (sqlite3_extended_errcode(raw) & 0xFF) == (rc & 0xFF))
      return std::unexpected(failure_of(raw, sqlite3_extended_errcode(raw)));
    return std::unexpected(SqliteFailure{rc, sqlite3_errstr(rc)});
  }
  // Waits up to two seconds for another process to release its lock before a call gives up with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db.get(), 2000);

  ModrinthProfiles out;
  // This setting is optional: a missing table or row, or a value that isn't usable text, leaves
  // custom_dir unset and the query goes on. Only a busy database at the prepare stops everything,
  // so that it can be reported as locked.
  if (auto settings = prepare(db.get(), "SELECT custom_dir FROM settings WHERE id = 0")) {
    if (sqlite3_step(settings->get()) == SQLITE_ROW && sqlite3_column_type(settings->get(), 0) == SQLITE_TEXT) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(settings->get(), 0));
      std::string dir(text != nullptr ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(settings->get(), 0)));
      if (!dir.empty() && core::utf8_valid(dir)) out.custom_dir = std::move(dir);
    }
  } else if ((settings.error().code & 0xFF) == SQLITE_BUSY) {
    return std::unexpected(std::move(settings).error());
  }

  std::set<std::string, std::less<>> present;
  {
    // Lists the columns this database really has, since a name missing from the table would make
    // the whole SELECT fail. If there is no `profiles` table the list is empty, and the SELECT
    // further down then reports the error.
    Statement info = VARU_TRY(prepare(db.get(), "SELECT name FROM pragma_table_info('profiles')"));
    for (;;) {
      const int step = sqlite3_step(info.get());
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) return std::unexpected(failure_of(db.get(), sqlite3_extended_errcode(db.get())));
      // The pointer is valid only until the next step, so the name is copied into the set.
      if (const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 0))) present.emplace(name);
    }
  }
  std::string columns;
  // Each entry yields exactly one result column, with NULL holding the place of a missing one, so
  // positions still match read_profile_row. Without `icon_path`, the list starts `path,
  // install_stage, name, NULL`. `json()` also turns SQLite's binary JSON into text, the only
  // non-NULL type text_column accepts.
  for (const Column& c : kProfileColumns) {
    if (!columns.empty()) columns += ", ";
    if (!present.contains(c.name)) {
      columns += "NULL";
    } else if (c.json) {
      columns += "json(" + std::string(c.name) + ")";
    } else {
      columns += c.name;
    }
  }
  Statement select = VARU_TRY(prepare(db.get(), "SELECT " + columns + " FROM profiles"));
  out.rows = VARU_TRY(collect_profile_rows(select.get()));
  return out;
}

}  // namespace

// Returns nullopt only when there is no `app.db` and the legacy profiles folder can't be listed.
// Once the database exists it alone decides: a failed read gives an unreadable entry, not a
// fallback to the legacy folders. An empty `name` is replaced by the default title.
std::optional<ImportSource> read_modrinth_app(const fs::path& root, std::string_view name, const DatabaseOpener& open) {
  const std::string source_name = name.empty() ? "Modrinth App" : std::string(name);
  ImportSource source{.name = source_name, .path = root, .instances = {}, .kind = ImportKind::ModrinthApp};
  std::error_code ec;
  if (fs::exists(root / "app.db", ec)) {
    source.instances = read_database(root, source_name, open);
  } else {
    auto legacy = read_legacy_folders(root);
    if (!legacy) return std::nullopt;
    source.instances = std::move(*legacy);
  }
  internal::sort_played_then_by_name(source.instances);
  return source;
}

}  // namespace varu::content
