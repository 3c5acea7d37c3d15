// The declarations of installed mods, read many at once: from the index
// entry when it holds them for the family in the current format, else from
// the declaration cache by the file's SHA-1, else from the jar (then cached
// under that SHA-1). Touches no index and takes no lock: callers pick the
// entries under the lock or from a snapshot.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content/content/index.h"
#include "content/modrinth/client.h"
#include "content/util/codecs.h"
#include "core/download/batch.h"
#include "core/http/client.h"
#include "game/loader.h"

namespace varu::content {

// What declaration reading shares: the cache folder (".../mod-decls"), the
// family it reads for, and the handles remote reading takes (each may be
// unset where nothing is fetched).
struct DeclarationContext {
  std::filesystem::path folder;
  LoaderFamily family = LoaderFamily::Fabric;
  std::shared_ptr<ModrinthClient> modrinth;
  std::optional<core::HttpClient> http;
  std::shared_ptr<const core::Downloader> downloads;
};

// The context for an instance of `loader`, with "mod-decls" in `cache_folder`
// (the data folder's cache folder, or the one an install names).
DeclarationContext declaration_cache_for_install(const std::filesystem::path& cache_folder, game::Loader loader,
                                                 std::shared_ptr<ModrinthClient> modrinth = {},
                                                 std::optional<core::HttpClient> http = std::nullopt,
                                                 std::shared_ptr<const core::Downloader> downloads = {});

// True when `declared` was read for `family` in the current format.
bool declarations_current(const std::optional<DeclaredFor>& declared, LoaderFamily family);

// The declarations of the jar at `jar` for `family`: `declared` when it is of
// that family and the current format; else the cache's under `sha1` when it
// has them; else the jar's, cached under `sha1` when there is one. Never
// fails: an unreadable jar gives empty declarations.
Declared entry_declarations(const std::filesystem::path& cache_folder, LoaderFamily family,
                            const std::filesystem::path& jar, const std::optional<std::string>& sha1,
                            const std::optional<DeclaredFor>& declared);

// How a mod file is titled where Modrinth's name leads: the link's title,
// else the metadata name, else `name`.
std::string linked_title(const IndexEntry& entry, const std::string& name);

// One installed file with its declarations.
struct DeclaredFile {
  std::string name;   // the name text given
  std::string label;  // link title, else metadata name, else the name text
  Declared declared;
  std::optional<Identified> modrinth;
  bool enabled = true;  // false when the name text ends in ".disabled"
  bool operator==(const DeclaredFile&) const = default;
};

// The file `base` / `name` with `entry`'s declarations as above. The name
// text is what the caller shows when nothing better is known: a file name
// with the content folder as base, or an index key with the game folder.
DeclaredFile content_file_declared(const DeclarationContext& context, const std::filesystem::path& base,
                                   const std::string& name, const IndexEntry& entry);

// `content_file_declared` over every (name text, entry) pair on a few
// threads (`parallel_map`); results in input order. Blocking.
std::vector<DeclaredFile> declared_scan_task(const DeclarationContext& context, const std::filesystem::path& base,
                                             const std::vector<std::pair<std::string, IndexEntry>>& entries);

// The declarations of jars given by their paths below `base`, always read
// from the files (no index, no cache), on a few threads; in input order.
// Blocking.
std::vector<Declared> read_jar_declarations(const std::filesystem::path& base, LoaderFamily family,
                                            const std::vector<std::filesystem::path>& relative_paths);

}  // namespace varu::content
