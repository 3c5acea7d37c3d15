// The Adoptium API v3 as a source of Java runtimes: the query for the latest
// Eclipse Temurin JRE of a Java major, the records of its answer and the
// names and paths a chosen asset becomes in the Java store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/util/paths.h"
#include "game/java/runtime_store.h"

namespace varu::game::java {

// The API base, ending in its version segment, without a trailing "/".
inline constexpr std::string_view kAdoptiumApiBase = "https://api.adoptium.net/v3";

struct AdoptiumPackage {
  std::string name;
  std::string link;
  std::uint64_t size = 0;
  std::string checksum;
  bool operator==(const AdoptiumPackage&) const = default;
};
struct AdoptiumBinary {
  AdoptiumPackage package;
  bool operator==(const AdoptiumBinary&) const = default;
};
struct Asset {
  AdoptiumBinary binary;
  std::string release_name;
  bool operator==(const Asset&) const = default;
};

// A JSON array of assets; every key required, unknown keys skipped, repeated
// keys refused. Errors are `Json` {url}.
core::Result<std::vector<Asset>> read_adoptium_assets(std::string_view bytes, std::string_view url);

// linux -> linux, osx -> mac, windows -> windows; none otherwise.
std::optional<std::string> adoptium_os(std::string_view rule_os);
// "{base}/assets/latest/{major}/hotspot?architecture={arch}&image_type=jre&os={os}&vendor=eclipse".
std::string adoptium_query_url(std::string_view base, std::uint32_t major, std::string_view arch,
                               std::string_view os);
// "zip" when the name ends with ".zip" (exact bytes), else "tar.gz".
std::string_view archive_kind(std::string_view package_name);

// The `java_unavailable` error: "No Java {} is available for this computer."
core::CoreError java_unavailable(std::uint32_t major);

struct AdoptiumPlan {
  std::string runtime_name;
  std::string url;  // the package link, the one download
  std::uint64_t size = 0;
  std::filesystem::path archive;
  std::filesystem::path staging;
  std::filesystem::path folder;
  std::string checksum;  // lowercase
  RuntimeMarker marker;
};

// Names, paths and marker of the runtime an asset becomes.
AdoptiumPlan plan_adoptium_asset(const core::Paths& paths, const Asset& asset, std::uint32_t major);

}  // namespace varu::game::java
