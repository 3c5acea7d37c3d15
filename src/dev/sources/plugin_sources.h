// The records the bench reads from Modrinth (a project's version list) and
// from GitHub's latest release of a repository (Steward's releases), and the
// cached fetch of a Modrinth version list.
//
// `find_modrinth_plugin` blocks (the cached GET does): call it on the
// blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/http/factories.h"
#include "dev/sources/source_types.h"

namespace varu::dev::sources {

struct ModrinthHashes {
  std::optional<std::string> sha512;
  std::optional<std::string> sha1;
};
struct ModrinthFile {
  std::string url;
  std::string filename;
  bool primary = false;
  std::uint64_t size = 0;
  ModrinthHashes hashes;
};
struct ModrinthVersion {
  std::string version_number;
  std::vector<ModrinthFile> files;
};

struct GithubAsset {
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::string> digest;  // "sha256:<hex>" and the like
  std::string browser_download_url;
};
struct GithubRelease {
  std::string tag_name;
  std::vector<GithubAsset> assets;
};

// Each fails with `Json` {url}; lists keep the service's order.
core::Result<std::vector<ModrinthVersion>> read_modrinth_versions(std::string_view url, std::string_view body);
core::Result<GithubRelease> read_github_release(std::string_view url, std::string_view body);

// The version list at the full query `url`, cached for 600 seconds. A 404 is
// `dev_plugin_not_found` ("Modrinth has no project "{}"." with `project`).
core::Result<std::vector<ModrinthVersion>> find_modrinth_plugin(const core::Http& http, std::string_view url,
                                                                std::string_view project);

// The file to fetch for a release asset: its name, address and size, and
// its SHA-256 when the digest is "sha256:<hex>" (else the size alone is
// checked).
RemoteFile release_asset_file(const GithubAsset& asset);

// The latest release of `repo` ("owner/name") at
// "{github_base}/repos/{repo}/releases/latest", cached for 600 seconds.
core::Result<GithubRelease> find_latest_release(const core::Http& http, std::string_view github_base,
                                                std::string_view repo);

}  // namespace varu::dev::sources
