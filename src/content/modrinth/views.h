// What the front end receives in place of Modrinth's records: views of
// projects and versions in camelCase JSON, cleaned for display (blank texts
// left out, only https links, a kind the launcher knows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "content/util/content_kind.h"
#include "content/modrinth/records.h"
#include "game/instance/instance_config.h"

namespace varu::content {

// "mod", "modpack", "resourcepack", "shader", "datapack" (exact case); any
// other text is `Other`.
ContentKind content_kind_from_project_type(std::string_view project_type);

// Appends a `Loader` as its JSON string ("quilt" with its quotes).
void modrinth_loader_name_json(std::string& out, game::Loader loader);

enum class SideSupport : std::uint8_t { Required, Optional, Unsupported, Unknown };
enum class VersionChannel : std::uint8_t { Release, Beta, Alpha };
enum class DependencyKind : std::uint8_t { Required, Optional, Incompatible, Embedded };

struct GalleryItemView {
  std::string url;
  std::optional<std::string> title;
  bool featured = false;
  std::optional<std::string> description;
  std::optional<std::string> raw_url;
  bool operator==(const GalleryItemView&) const = default;
};

struct ProjectLinks {
  std::optional<std::string> source, issues, wiki, discord;
  bool operator==(const ProjectLinks&) const = default;
};

struct DonationUrlView {
  std::string platform;
  std::string url;
  bool operator==(const DonationUrlView&) const = default;
};

struct ProjectView {
  std::string id;
  std::string slug;
  ContentKind project_type = ContentKind::Mod;  // never Other
  std::string title;
  std::string description;
  std::string body;
  std::optional<std::string> icon_url;
  std::vector<GalleryItemView> gallery;
  std::vector<std::string> categories;
  std::vector<std::string> loaders;
  std::vector<std::string> game_versions;
  std::uint64_t downloads = 0;
  std::uint64_t follows = 0;
  std::optional<std::string> license;
  std::optional<std::string> license_name;
  std::optional<std::string> license_url;
  ProjectLinks links;
  SideSupport client_side = SideSupport::Unknown;
  SideSupport server_side = SideSupport::Unknown;
  std::string published;
  std::string updated;
  std::optional<std::string> author;      // set by the project command
  std::optional<std::string> author_url;  // likewise
  std::vector<DonationUrlView> donation_urls;
  bool operator==(const ProjectView&) const = default;
};

struct VersionFileView {
  std::string filename;
  std::string url;
  std::uint64_t size = 0;
  bool primary = false;
  std::string sha1;  // empty when Modrinth gave none
  bool operator==(const VersionFileView&) const = default;
};

struct DependencyView {
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  DependencyKind kind = DependencyKind::Required;
  bool operator==(const DependencyView&) const = default;
};

struct VersionView {
  std::string id;
  std::string project_id;
  std::string name;
  std::string version_number;
  VersionChannel type = VersionChannel::Release;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::string date_published;
  std::uint64_t downloads = 0;
  std::vector<VersionFileView> files;
  std::vector<DependencyView> dependencies;
  std::optional<std::string> changelog;
  bool operator==(const VersionView&) const = default;
};

ProjectView modrinth_project_view(const Project& project);
VersionView modrinth_version_view_build(const Version& version);

// The JSON forms, keys in the order the front end reads them.
nlohmann::ordered_json modrinth_project_view_json(const ProjectView& view);
nlohmann::ordered_json modrinth_version_view_json(const VersionView& view);

}  // namespace varu::content
