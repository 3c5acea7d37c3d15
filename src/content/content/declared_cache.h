// The declaration cache: one small JSON file per jar SHA-1 and loader
// family in `mod-decls` (the data folder's cache), shared by every instance
// and run. "{sha1}.json" for fabric, "{sha1}.{family}.json" otherwise; its
// text is {"format":2,"declared":{...}}, byte for byte what `content.json`
// holds. Keys come from outside (indexes, Modrinth): only 40 lowercase hex
// digits name a cache file; any other key is a miss and never written.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "content/content/declared.h"
#include "content/util/codecs.h"

namespace varu::content {

// True for a key of 40 lowercase hex digits.
bool declared_cache_key_ok(std::string_view key);

// The cache file of a key and family; nothing for a key that isn't one.
std::optional<std::filesystem::path> declared_cache_path(const std::filesystem::path& folder, LoaderFamily family,
                                                         std::string_view key);

// "jars/{name}.jar" in the declaration folder; nothing for a name that
// isn't a SHA-1 key.
std::optional<std::filesystem::path> declared_jar_path(const std::filesystem::path& folder, std::string_view name);

// Removes the folder "jars" in the declaration folder; failures are ignored.
void declared_jars_dir(const std::filesystem::path& folder);

// The cached declaration, or nothing when the file is missing, unreadable,
// damaged (a repeated member included), or of another format. Never logs.
std::optional<Declared> declared_cache_read(const std::filesystem::path& folder, LoaderFamily family,
                                            std::string_view key);

// Writes the cache file atomically (the folder made when needed); a failure
// is logged at debug level and otherwise swallowed.
void declared_cache_write(const std::filesystem::path& folder, LoaderFamily family, std::string_view key,
                          const Declared& declared);

}  // namespace varu::content
