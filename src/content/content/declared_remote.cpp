#include "content/content/declared_remote.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "content/content/declared_cache.h"
#include "content/content/declared_jar.h"
#include "content/content/declared_jars.h"
#include "content/content/install_files.h"
#include "core/async/run_blocking.h"
#include "core/download/batch.h"
#include "core/log.h"
#include "core/task.h"
#include "core/util/hash.h"

namespace varu::content {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "varu_content::content::declared";

// The file name key: the listed SHA-1 lowercased, when it is one.
std::optional<std::string> file_key(const VersionFile& file) {
  if (!file.hashes.sha1) return std::nullopt;
  std::string key = *file.hashes.sha1;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!declared_cache_key_ok(key)) return std::nullopt;
  return key;
}

// Whether what was read over this URL may be kept: the download rule's
// hosts only.
bool cacheable(const VersionFile& file, const core::Endpoints& endpoints) {
  return file.url.starts_with("https://") || endpoints.owns(core::Endpoint::ModrinthCdn, file.url);
}

}  // namespace

core::Result<Declared> declared_fetch_jar(const DeclarationContext& context, const VersionFile& file,
                                          const std::optional<std::string>& name, const Cancel& cancel,
                                          const core::Endpoints& endpoints) {
  std::optional<fs::path> named;
  if (name) named = declared_jar_path(context.folder, *name);
  const bool temporary = !named;
  const fs::path dest = named ? *named : context.folder / "jars" / (core::sha1_hex(file.url) + ".tmp");
  auto item = VARU_TRY(require_https_url(file, dest, endpoints));
  if (!context.downloads)
    return std::unexpected(core::CoreError::invalid_input("No downloader was given for reading a mod's jar."));

  DeclaredJarsHold hold;
  auto task = core::create_detached_task("mod_declaration");
  core::async::CancelCallback link;
  if (cancel) link = cancel->on_cancel([token = task.task->cancellation()] { token.cancel(); });
  VARU_TRY(core::download_file(*context.downloads, std::move(item), task.handle));

  const LoaderFamily family = context.family;
  return core::async::run_blocking([dest, temporary, family, hold = std::move(hold)]() -> core::Result<Declared> {
    std::error_code ec;
    if (!fs::is_regular_file(dest, ec))
      return std::unexpected(core::CoreError::io(dest, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    Declared declared = declared_from_jar(dest, family);
    if (temporary) fs::remove(dest, ec);
    return declared;
  });
}

core::Result<Declared> declared_read_jar(const DeclarationContext& context, const VersionFile& file,
                                         const Cancel& cancel, const core::Endpoints& endpoints) {
  const auto key = file_key(file);
  const bool keep = key && cacheable(file, endpoints);
  if (keep) {
    auto hit = VARU_TRY(core::async::run_blocking([folder = context.folder, family = context.family, k = *key]() -> core::Result<std::optional<Declared>> {
      return declared_cache_read(folder, family, k);
    }));
    if (hit) return std::move(*hit);
  }
  Declared declared = VARU_TRY(declared_fetch_jar(context, file, key, cancel, endpoints));
  if (keep) {
    VARU_TRY(core::async::run_blocking([folder = context.folder, family = context.family, k = *key, declared]() -> core::Result<bool> {
      declared_cache_write(folder, family, k, declared);
      return true;
    }));
  }
  return declared;
}

}  // namespace varu::content
