/*
 * Keeps parsed declarations on disk, one file per key and loader family. Reading and writing both
 * get their path from declared_cache_path, which refuses a malformed key before it can become part
 * of a file name. The cache is optional to its callers: a read that fails in any checked step is a
 * miss, and a failed write leaves only a debug line.
 */
#include "content/content/declared_cache.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/security/text_rules.h"
#include "core/util/fs.h"

namespace varu::content {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

constexpr std::string_view kLogTarget = "varu_content::content::declared";
// 4 MiB, the bound given to the reader for one cache file.
constexpr std::uint64_t kCacheFileLimit = 4ull << 20;

// A cache file: {format, declared}, both required.
struct CacheFile {
  std::uint32_t format = 0;
  Declared declared;
};

// Both members are required, so {"format":2} alone is a miss rather than an empty declaration.
template <class Self>
json::FieldsFor<Self> cache_file_fields(Self& f) {
  return {json::rows::required("format", f.format), json::rows::required("declared", f.declared)};
}

}  // namespace

bool declared_cache_key_ok(std::string_view key) { return core::security::lower_hex_of_length(key, 40); }

std::optional<fs::path> declared_cache_path(const fs::path& folder, LoaderFamily family, std::string_view key) {
  if (!declared_cache_key_ok(key)) return std::nullopt;
  std::string name(key);
  // A key holds no dot, so names of different families can't collide: key K gives K.json for
  // Fabric and K.neoforge.json for NeoForge.
  if (family != LoaderFamily::Fabric) {
    name += '.';
    name += loader_family_name(family);
  }
  name += ".json";
  return folder / name;
}

std::optional<fs::path> declared_jar_path(const fs::path& folder, std::string_view name) {
  // The same test as for cache files, so a name such as "../../escape" never becomes a path.
  if (!declared_cache_key_ok(name)) return std::nullopt;
  return folder / "jars" / (std::string(name) + ".jar");
}

void declared_jars_dir(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder / "jars", ec);
}

std::optional<Declared> declared_cache_read(const fs::path& folder, LoaderFamily family, std::string_view key) {
  const auto path = declared_cache_path(folder, family, key);
  if (!path) return std::nullopt;
  auto bytes = core::read_whole_file(*path, kCacheFileLimit);
  if (!bytes) return std::nullopt;
  auto doc = json::Document::parse(*bytes);
  if (!doc) return std::nullopt;
  CacheFile file;
  auto read = cache_file_fields(file).read(doc->root(), {.name = "CacheFile", .positional = false});
  // Another format is a miss even when its members read well; the next write for this key and
  // family replaces the file.
  if (!read || file.format != kDeclarationFormat) return std::nullopt;
  return std::move(file.declared);
}

void declared_cache_write(const fs::path& folder, LoaderFamily family, std::string_view key,
                          const Declared& declared) {
  const auto path = declared_cache_path(folder, family, key);
  if (!path) return;
  const CacheFile file{kDeclarationFormat, declared};
  auto text = json::write_compact(cache_file_fields(file).write(), "mod-decls");
  // A failure to make the text and a failure to write it end in the same Status, so one log line
  // serves both.
  core::Status written = text ? core::write_atomic(*path, *text) : core::Status(std::unexpected(text.error()));
  if (!written)
    core::log::debug(kLogTarget, "couldn't cache the declaration of {}: {}", key, written.error().to_string());
}

}  // namespace varu::content
