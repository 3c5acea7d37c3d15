// Modrinth's records as the API v2 sends them: versions with their files,
// checksums and dependencies, and projects with their gallery, licence and
// donation links.
//
// Reading is lenient: every key may be missing and takes its default, keys a
// record doesn't have are skipped whatever they hold, `null` gives an empty
// list or an absent value where the field allows it, and a record may also
// come as an array of its field values in declared order. A repeated key
// ("duplicate field `{}`"), a value of the wrong type or broken JSON fails
// the record, and with it the whole answer that holds it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/record.h"

namespace varu::content {

struct FileHashes {
  std::optional<std::string> sha1;
  std::optional<std::string> sha512;
  bool operator==(const FileHashes&) const = default;
};

struct VersionFile {
  std::string url;
  std::string filename;
  FileHashes hashes;
  std::uint64_t size = 0;
  bool primary = false;
  std::optional<std::string> file_type;
  bool operator==(const VersionFile&) const = default;
};

// A relation of a version to another project or version. Also kept in the
// content index (the incompatible ones), with Modrinth's snake_case keys.
struct Dependency {
  std::optional<std::string> version_id;
  std::optional<std::string> project_id;
  std::optional<std::string> file_name;
  std::string dependency_type;  // "required", "optional", "incompatible", "embedded" or as sent
  bool operator==(const Dependency&) const = default;
};

struct Version {
  std::string id;
  std::string project_id;
  std::string name;
  std::string version_number;
  std::string date_published;  // as sent
  std::string version_type;    // "release", "beta", "alpha" or as sent
  std::string status;          // empty counts as listed
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::optional<std::string> environment;
  std::optional<std::string> changelog;
  std::uint64_t downloads = 0;
  std::vector<VersionFile> files;
  std::vector<Dependency> dependencies;
  bool operator==(const Version&) const = default;
};

struct GalleryItem {
  std::string url;
  std::optional<std::string> raw_url;
  bool featured = false;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::int64_t ordering = 0;
  bool operator==(const GalleryItem&) const = default;
};

struct DonationUrl {
  std::string platform;
  std::string url;
  bool operator==(const DonationUrl&) const = default;
};

struct License {
  std::string id;
  std::string name;
  std::optional<std::string> url;
  bool operator==(const License&) const = default;
};

// A Modrinth project (never the dev workspace's record of that name).
struct Project {
  std::string id;
  std::string slug;
  std::string project_type;
  std::string title;
  std::string description;
  std::string body;
  std::vector<std::string> categories;
  std::vector<std::string> additional_categories;
  std::vector<std::string> loaders;
  std::vector<std::string> game_versions;
  std::optional<std::string> icon_url;
  std::vector<GalleryItem> gallery;
  std::optional<License> license;
  std::uint64_t downloads = 0;
  std::uint64_t followers = 0;
  std::string published;  // as sent
  std::string updated;    // as sent
  std::string status;
  std::optional<std::string> source_url;
  std::optional<std::string> issues_url;
  std::optional<std::string> wiki_url;
  std::optional<std::string> discord_url;
  std::string client_side;
  std::string server_side;
  std::optional<std::string> organization;  // id of the owning organization
  std::vector<DonationUrl> donation_urls;
  bool operator==(const Project&) const = default;
};

// A field holding a list: `null` reads as the empty list, otherwise a JSON
// array whose elements are read as `T` (a `null` element fails).
template <class T>
core::json::Field list_field(std::string_view key, std::vector<T>& out) {
  return core::json::custom(key, [&out](const core::json::Value& v) -> core::json::ReadStatus {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    auto r = core::json::read_as<std::vector<T>>(v);
    if (!r) return std::unexpected(std::move(r).error());
    out = std::move(*r);
    return {};
  });
}

core::json::Read<FileHashes> read_modrinth_file_hashes(const core::json::Value& v);
core::json::Read<VersionFile> read_modrinth_version_file(const core::json::Value& v);
core::json::Read<Dependency> read_modrinth_dependency(const core::json::Value& v);
core::json::Read<Version> read_modrinth_version(const core::json::Value& v);
core::json::Read<GalleryItem> read_modrinth_gallery_item(const core::json::Value& v);
core::json::Read<DonationUrl> read_modrinth_donation_url(const core::json::Value& v);
core::json::Read<Project> read_modrinth_project(const core::json::Value& v);

// Whole answers: one version, an array of versions, an object of versions
// keyed by file checksum (a later repeat of a key wins), one project, an
// array of projects. Errors are `Json` {context}.
core::Result<Version> parse_modrinth_version(std::string_view body, std::string_view context);
core::Result<std::vector<Version>> parse_modrinth_version_list(std::string_view body, std::string_view context);
core::Result<std::vector<std::pair<std::string, Version>>> parse_modrinth_version_map(std::string_view body,
                                                                                     std::string_view context);
core::Result<Project> parse_modrinth_project(std::string_view body, std::string_view context);
core::Result<std::vector<Project>> parse_modrinth_project_list(std::string_view body, std::string_view context);

// A dependency as the content index keeps it: the four keys in declared
// order, an absent id or file name as `null`.
core::json::ordered_json modrinth_dependency_json(const Dependency& d);

}  // namespace varu::content

namespace varu::core::json {
template <>
struct Reader<content::FileHashes> {
  static Read<content::FileHashes> read(const Value& v) { return content::read_modrinth_file_hashes(v); }
};
template <>
struct Reader<content::VersionFile> {
  static Read<content::VersionFile> read(const Value& v) { return content::read_modrinth_version_file(v); }
};
template <>
struct Reader<content::Dependency> {
  static Read<content::Dependency> read(const Value& v) { return content::read_modrinth_dependency(v); }
};
template <>
struct Reader<content::Version> {
  static Read<content::Version> read(const Value& v) { return content::read_modrinth_version(v); }
};
template <>
struct Reader<content::GalleryItem> {
  static Read<content::GalleryItem> read(const Value& v) { return content::read_modrinth_gallery_item(v); }
};
template <>
struct Reader<content::DonationUrl> {
  static Read<content::DonationUrl> read(const Value& v) { return content::read_modrinth_donation_url(v); }
};
template <>
struct Reader<content::License> {
  static Read<content::License> read(const Value& v);
};
template <>
struct Reader<content::Project> {
  static Read<content::Project> read(const Value& v) { return content::read_modrinth_project(v); }
};
}  // namespace varu::core::json
