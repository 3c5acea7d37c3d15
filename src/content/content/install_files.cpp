/*
 * Turns plan entries into checked download items with staging paths, then fetches them in one
 * batch. install_downloads works in memory alone, and one bad entry makes it fail as a whole, so
 * the caller learns of it before a download starts. fetch_install_downloads takes the finished
 * list and runs the batch. The staged path ties the steps together: it is the destination of the
 * download, the source for placing, and the key by which named_by_file_name finds the mod's own
 * file name after a failure.
 */
#include "content/content/install_files.h"

#include <array>

#include <fmt/format.h>

#include "content/content/declared_cache.h"
#include "content/content/declared_jars.h"
#include "content/util/download_hosts.h"
#include "content/util/download_name.h"
#include "content/util/hash_text.h"
#include "core/ignore.h"

namespace varu::content {

namespace {

// The pointer leads into version.files, so the version must outlive it. If several files are
// marked primary, the first one wins.
const VersionFile* chosen_file(const Version& version) {
  for (const VersionFile& f : version.files)
    if (f.primary) return &f;
  return version.files.empty() ? nullptr : &version.files.front();
}

// A hash of a Modrinth file lowercased and checked to be exact-length hex;
// none when absent. A malformed one is the `InvalidInput` "Invalid hash
// "{}" ({})." of the hex reader.
core::Result<std::optional<std::string>> modrinth_file_hash(const std::optional<std::string>& text,
                                                            core::HashKind kind) {
  if (!text) return std::optional<std::string>();
  if (auto lower = hash_text_lower(*text, kind)) return lower;
  // 64 bytes hold the longer digest, SHA-512; a SHA-1 uses just the first 20.
  std::array<std::uint8_t, 64> bytes{};
  // Reached only for text that hash_text_lower refused, and run for the error it returns; the
  // parsed bytes are not used.
  VARU_TRY_VOID(core::parse_hex_digest(*text, std::span(bytes.data(), core::digest_size(kind))));
  // The reader takes white space around the digits; a name or key doesn't.
  return std::unexpected(core::CoreError::invalid_input(fmt::format("Invalid hash \"{}\" (white space).", *text)));
}

}  // namespace

core::Result<core::DownloadItem> require_https_url(const VersionFile& file, const std::filesystem::path& dest,
                                                   const core::Endpoints& endpoints) {
  // As written: "https://", or loopback http while the file host is overridden to loopback.
  const bool secure = file.url.starts_with("https://") ||
                      (file.url.starts_with("http://") && is_secure_download_url(file.url, endpoints));
  if (!secure)
    return std::unexpected(core::CoreError::area("content_insecure_url",
                                                 "This file isn't served over a secure connection.", {}, file.url));
  core::DownloadItem item;
  item.urls = {file.url};
  item.dest = dest.string();
  item.size = file.size;
  // Both hashes are checked although at most one becomes the digest, so a malformed SHA-1 fails
  // the file even beside a good SHA-512.
  const auto sha512 = VARU_TRY(modrinth_file_hash(file.hashes.sha512, core::HashKind::Sha512));
  const auto sha1 = VARU_TRY(modrinth_file_hash(file.hashes.sha1, core::HashKind::Sha1));
  const auto digest_of = [](const std::string& hex, core::HashKind kind) {
    std::array<std::uint8_t, 64> bytes{};
    core::ignore(core::parse_hex_digest(hex, std::span(bytes.data(), core::digest_size(kind))), "checked above");
    return core::Digest(kind, std::span(bytes.data(), core::digest_size(kind)));
  };
  if (sha512)
    item.digest = digest_of(*sha512, core::HashKind::Sha512);
  else if (sha1)
    item.digest = digest_of(*sha1, core::HashKind::Sha1);
  return item;
}

StagedFile InstallDownload::staged() const {
  return StagedFile{.version = version, .sha1 = sha1, .sha512 = sha512, .name = file_name, .staged = staged_path,
                    .replaces = replaces, .folder = folder};
}

core::Result<std::vector<InstallDownload>> install_downloads(
    const ContentTarget& target, const std::vector<PlanEntry>& entries,
    const std::optional<std::filesystem::path>& declaration_folder, const core::Endpoints& endpoints) {
  const std::filesystem::path staging = content_staging_dir(target);
  std::vector<InstallDownload> out;
  for (const PlanEntry& entry : entries) {
    const VersionFile* own = chosen_file(entry.version);
    if (!own) continue;
    // The id becomes the front of the staged file name, where one such as "../up" would lead out
    // of the staging folder.
    if (const auto bad = content_file_name_ok(entry.version.id))
      return std::unexpected(core::CoreError::invalid_data(
          fmt::format("the Modrinth version id \"{}\"", entry.version.id), std::string(*bad)));
    // The pointers lead into the entry's own file list, which stays unchanged while the records
    // are used.
    std::vector<std::pair<const VersionFile*, LoaderFit>> records{{own, entry.folder}};
    if (entry.folder == LoaderFit::Datapack)
      for (const VersionFile& f : entry.version.files)
        if (f.file_type == "required-resource-pack") records.emplace_back(&f, LoaderFit::ResourcePack);

    for (const auto& [file, fit] : records) {
      InstallDownload d;
      d.version = entry.version;
      d.file = *file;
      d.sha1 = VARU_TRY(modrinth_file_hash(file->hashes.sha1, core::HashKind::Sha1));
      d.sha512 = VARU_TRY(modrinth_file_hash(file->hashes.sha512, core::HashKind::Sha512));
      d.file_name = sanitize_download_name(file->filename);
      // The id in front keeps equal names of different versions apart: "a.jar" of V1 and V2 become
      // "V1-a.jar" and "V2-a.jar".
      d.staged_path = staging / (entry.version.id + "-" + d.file_name);
      d.item = VARU_TRY(require_https_url(*file, d.staged_path, endpoints));
      if (declaration_folder && d.sha1)
        if (auto jar = declared_jar_path(*declaration_folder, *d.sha1)) d.item.further_paths.push_back(std::move(*jar));
      // Extra records exist only for a Datapack entry and carry ResourcePack, so equality picks
      // out the entry's own file. Without the test, a resource pack would also claim to replace
      // the old data pack.
      if (fit == entry.folder) d.replaces = entry.replaces;
      d.folder = loader_fit_folder(fit);
      out.push_back(std::move(d));
    }
  }
  return out;
}

core::Status fetch_install_downloads(const core::Downloader& downloader, const std::vector<InstallDownload>& downloads,
                                     const core::TaskHandle& task) {
  task.set_stage(core::Phrase{"downloading", {}, "Downloading"});
  task.begin_progress(core::ProgressUnit::Bytes);
  std::vector<core::DownloadItem> items;
  items.reserve(downloads.size());
  bool to_jars = false;
  for (const InstallDownload& d : downloads) {
    to_jars = to_jars || !d.item.further_paths.empty();
    // Copied, not moved, because the downloads are still needed to name the file if the batch
    // fails.
    items.push_back(d.item);
  }
  // The hold is taken only when some item also writes into the jars folder. Being declared outside
  // the if, it lasts until the function returns and so covers the whole batch;
  // remove_declared_jars leaves the folder alone meanwhile.
  std::optional<DeclaredJarsHold> hold;
  if (to_jars) hold.emplace();
  auto fetched = core::download_batch(downloader, std::move(items), task, /*verify_existing=*/true);
  if (!fetched) return core::fail(named_by_file_name(std::move(fetched).error(), downloads));
  return {};
}

core::CoreError named_by_file_name(core::CoreError e, const std::vector<InstallDownload>& downloads) {
  // Other errors, and network errors without a file or with an unknown one, pass through
  // unchanged. "4b9bc35d-sodium-0.6.jar" becomes "sodium-0.6.jar".
  if (auto* network = e.get<core::NetworkError>(); network && network->file)
    for (const InstallDownload& d : downloads)
      if (d.staged_path.filename() == *network->file) {
        network->file = d.file_name;
        break;
      }
  return e;
}

}  // namespace varu::content
