// The vanilla and Fabric server jars: Mojang's version manifest and version
// documents, and Fabric meta's loader and installer lists. Both lookups only
// find; downloading the jar is the caller's. Every document goes through the
// cached GET, so a repeated lookup within its window sends nothing and a
// stored copy serves while a service is down.
//
// The lookups block (the cached GET does): call them on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/http/factories.h"

namespace varu::dev::sources {

// The records read here are the bench's own, apart from the game metadata's.
struct ManifestLatest {
  std::string release;
};
struct ManifestEntry {
  std::string id;
  std::string url;
};
struct Manifest {
  ManifestLatest latest;
  std::vector<ManifestEntry> versions;
};
struct MojangDownload {
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
};
struct VersionDownloads {
  std::optional<MojangDownload> server;
};
struct JavaVersion {
  std::uint32_t major_version = 0;
};
struct VersionJson {
  VersionDownloads downloads;
  std::optional<JavaVersion> java_version;
};
struct FabricVersion {
  std::string version;
  bool stable = false;
};
struct FabricLoaderEntry {
  FabricVersion loader;
};

struct FabricServerJar {
  std::string version;
  std::string loader;
  std::string installer;
  std::string url;
  std::string file_name;
  std::string build;
  std::optional<std::uint32_t> java_major;
};

// The readers `get_cached` is given; each fails with `Json` {url}.
core::Result<Manifest> read_manifest(std::string_view url, std::string_view body);
core::Result<VersionJson> read_version_json(std::string_view url, std::string_view body);
core::Result<std::vector<FabricLoaderEntry>> read_fabric_loaders(std::string_view url, std::string_view body);
core::Result<std::vector<FabricVersion>> read_fabric_versions(std::string_view url, std::string_view body);

// The version (the manifest's newest release when none is asked for) and
// its document. At most two requests. An id missing from the manifest is
// `dev_version_not_found`; a version document URL that is neither https nor
// loopback http is `InvalidData` before it is asked for.
core::Result<std::pair<std::string, VersionJson>> find_vanilla_server(const core::Http& http,
                                                                      std::string_view mojang_meta_base,
                                                                      const std::optional<std::string>& version);

// The Fabric server launcher of the version: the first stable loader and
// installer (else the first of each). At most four requests.
core::Result<FabricServerJar> find_fabric_server(const core::Http& http, std::string_view mojang_meta_base,
                                                 std::string_view fabric_meta_base,
                                                 const std::optional<std::string>& version);

// The coded error of a version the services don't have.
core::CoreError version_not_found(std::string message);

}  // namespace varu::dev::sources
