// The game's version manifest: every published game version with the URL
// and SHA-1 of its version document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/document.h"

namespace varu::game {

struct Latest {
  std::string release;
  std::string snapshot;
  bool operator==(const Latest&) const = default;
};

struct ManifestEntry {
  std::string id;
  std::string type;
  std::string url;
  std::string time;
  std::string release_time;
  std::string sha1;
  std::optional<std::uint32_t> compliance_level;
  bool operator==(const ManifestEntry&) const = default;
};

struct VersionManifest {
  Latest latest;
  std::vector<ManifestEntry> versions;  // document order, newest first
  bool operator==(const VersionManifest&) const = default;
};

// Reads a manifest; failures are `Json` with `context` (the URL it came from).
core::Result<VersionManifest> read_version_manifest(std::string_view bytes, std::string_view context);

// Reads only `latest` of a manifest (absent: two empty texts); other keys are skipped.
core::json::Read<Latest> read_manifest_latest(const core::json::Value& root);

// The first entry whose `id` is exactly `id`.
const ManifestEntry* find_manifest_entry(const VersionManifest& manifest, std::string_view id);

}  // namespace varu::game
