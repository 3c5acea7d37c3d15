// The download side of installing chosen Modrinth versions: which files of
// each version are fetched and where they go, the download item of one
// Modrinth file (refused unless `is_secure_download_url` accepts it), and the
// one batch
// that fetches them all into the instance's staging folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "content/content/install_plan.h"
#include "content/content/place.h"
#include "content/content/target.h"
#include "core/download/batch.h"
#include "core/endpoints.h"

namespace varu::content {

// The download item of a Modrinth file: its URL, `dest`, its size, and its
// SHA-512 (else SHA-1, else no digest). A URL that `is_secure_download_url`
// refuses (https, or loopback http while Modrinth's file host is overridden
// to loopback) is the coded "content_insecure_url" with the URL as detail;
// a malformed hash fails as
// `modrinth_file_hash` does.
core::Result<core::DownloadItem> require_https_url(const VersionFile& file, const std::filesystem::path& dest,
                                                   const core::Endpoints& endpoints = core::Endpoints::process());

// One file to fetch and then place.
struct InstallDownload {
  Version version;
  VersionFile file;
  std::optional<std::string> sha1;    // lowercase hex
  std::optional<std::string> sha512;  // lowercase hex
  std::string file_name;              // the sanitized Modrinth file name
  std::filesystem::path staged_path;  // "staging/{version id}-{file name}"
  std::optional<std::string> replaces;
  ContentFolder folder = ContentFolder::Mods;
  core::DownloadItem item;

  // What placing it takes.
  StagedFile staged() const;
};

// The files of the entries, in order: each version's primary file (else its
// first; a version without files gives none) into the entry's folder, and
// for a data pack every "required-resource-pack" file of the version into
// resourcepacks. Only the entry's own file takes its `replaces`. With a
// declaration folder, each file with a SHA-1 also goes to its jar path
// there. A version id that can't stand in a file name is `InvalidData`;
// an insecure URL or a malformed hash fails as `require_https_url` does.
// Nothing touches the disk.
core::Result<std::vector<InstallDownload>> install_downloads(
    const ContentTarget& target, const std::vector<PlanEntry>& entries,
    const std::optional<std::filesystem::path>& declaration_folder,
    const core::Endpoints& endpoints = core::Endpoints::process());

// Sets the step "downloading", clears the progress and fetches every file
// in one batch; a staged file left by an earlier try is kept only when its
// digest matches. The declaration reader's jars are held while it runs.
// Errors: the batch's (a cancelled task is `Cancelled`).
core::Status fetch_install_downloads(const core::Downloader& downloader, const std::vector<InstallDownload>& downloads,
                                     const core::TaskHandle& task);

// The downloads' failure as the player would read it: a network failure
// names the mod's own file, not the name it is staged under.
core::CoreError named_by_file_name(core::CoreError e, const std::vector<InstallDownload>& downloads);

}  // namespace varu::content
