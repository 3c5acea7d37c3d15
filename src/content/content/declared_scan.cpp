/*
 * Turns index entries and jar paths into declarations, with batches spread over threads by
 * parallel_map. A scan passes each pair through content_file_declared, which gets the declarations
 * from entry_declarations and the label from linked_title. The threads share one
 * DeclarationContext by const reference; only its folder and family are used here, the client
 * handles are just carried. read_jar_declarations goes around the index and the cache and asks
 * declared_from_jar directly.
 */
#include "content/content/declared_scan.h"

#include <span>

#include "content/content/declared_cache.h"
#include "content/content/declared_jar.h"
#include "content/util/file_names.h"
#include "content/util/parallel_map.h"

namespace varu::content {

namespace fs = std::filesystem;

DeclarationContext declaration_cache_for_install(const fs::path& cache_folder, game::Loader loader,
                                                 std::shared_ptr<ModrinthClient> modrinth,
                                                 std::optional<core::HttpClient> http,
                                                 std::shared_ptr<const core::Downloader> downloads) {
  return DeclarationContext{.folder = cache_folder / "mod-decls",
                            .family = loader_family_of(loader),
                            .modrinth = std::move(modrinth),
                            .http = std::move(http),
                            .downloads = std::move(downloads)};
}

bool declarations_current(const std::optional<DeclaredFor>& declared, LoaderFamily family) {
  // The format must match exactly, so raising kDeclarationFormat makes stored declarations stale
  // without touching the index.
  return declared && declared->family == family && declared->format == kDeclarationFormat;
}

Declared entry_declarations(const fs::path& cache_folder, LoaderFamily family, const fs::path& jar,
                            const std::optional<std::string>& sha1, const std::optional<DeclaredFor>& declared) {
  if (declarations_current(declared, family)) return declared->declared;
  // Without a SHA-1 there is no key to look up or store under, so such a file is read from the jar
  // on each call unless its index entry is current.
  if (sha1)
    if (auto cached = declared_cache_read(cache_folder, family, *sha1)) return std::move(*cached);
  Declared read = declared_from_jar(jar, family);
  if (sha1) declared_cache_write(cache_folder, family, *sha1, read);
  return read;
}

std::string linked_title(const IndexEntry& entry, const std::string& name) {
  if (entry.modrinth && entry.modrinth->title) return *entry.modrinth->title;
  if (entry.meta && entry.meta->name) return *entry.meta->name;
  return name;
}

DeclaredFile content_file_declared(const DeclarationContext& context, const fs::path& base, const std::string& name,
                                   const IndexEntry& entry) {
  DeclaredFile out;
  out.name = name;
  out.declared = entry_declarations(context.folder, context.family, base / name, entry.sha1, entry.declared);
  out.label = linked_title(entry, name);
  out.modrinth = entry.modrinth;
  // Losing the suffix shortens the name, so comparing lengths is enough:
  // "mods/sodium.jar.disabled" gives false, "mods/s.jar" true.
  out.enabled = without_disabled_suffix(name).size() == name.size();
  return out;
}

std::vector<DeclaredFile> declared_scan_task(const DeclarationContext& context, const fs::path& base,
                                             const std::vector<std::pair<std::string, IndexEntry>>& entries) {
  // Capturing by reference relies on parallel_map finishing its work before it returns.
  return parallel_map(std::span(entries), [&](const std::pair<std::string, IndexEntry>& e) {
    return content_file_declared(context, base, e.first, e.second);
  });
}

std::vector<Declared> read_jar_declarations(const fs::path& base, LoaderFamily family,
                                            const std::vector<fs::path>& relative_paths) {
  return parallel_map(std::span(relative_paths),
                      [&](const fs::path& relative) { return declared_from_jar(base / relative, family); });
}

}  // namespace varu::content
