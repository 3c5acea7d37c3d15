// The content index of an instance: `content.json` in its `.varu` folder,
// one entry per item of the four content folders, keeping what is costly to
// learn again (size and time seen, hashes, metadata, Modrinth link, update
// check, backup name, declarations).
//
// Loading never fails: a missing, unreadable, damaged file or one of another
// layout number gives an empty index (a damaged one with a warning). An index
// that came from a damaged file or another layout number is marked, and its
// first save sets the old file aside as "content.json.corrupt" (then
// ".corrupt-2", ...) before writing, so that what no rebuild restores is
// kept. Every read-modify-write runs under the instance's content lock
// (store.h); readers outside it only load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "content/content/declared.h"
#include "content/modrinth/records.h"
#include "content/util/codecs.h"
#include "core/error.h"

namespace varu::content {

// What a content file says about itself.
struct FileMeta {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::vector<std::string> authors;
  std::optional<std::string> description;
  std::vector<std::string> mod_ids;
  std::vector<MetaFormat> formats;
  std::vector<std::string> minecraft_predicates;
  std::optional<std::string> minecraft_range;
  std::optional<std::string> icon;  // file name inside the icon cache
  bool operator==(const FileMeta&) const = default;
};

// The Modrinth project and version a file is.
struct Identified {
  std::string project_id;
  std::string version_id;
  std::optional<std::string> slug;
  std::optional<std::string> title;
  std::string version_number;
  std::string version_type;
  std::string date_published;
  std::vector<Dependency> incompatible;  // the version's "incompatible" records only
  bool operator==(const Identified&) const = default;
};

struct UpdateRef {
  std::string version_id;
  std::string version_number;
  bool operator==(const UpdateRef&) const = default;
};

struct CheckedUpdate {
  std::uint64_t checked_at = 0;  // Unix seconds
  std::optional<UpdateRef> available;
  bool operator==(const CheckedUpdate&) const = default;
};

// Declarations read for one loader family, with their format number.
struct DeclaredFor {
  LoaderFamily family = LoaderFamily::Fabric;
  Declared declared;
  std::uint32_t format = 0;
  bool operator==(const DeclaredFor&) const = default;
};

struct IndexEntry {
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
  std::optional<FileMeta> meta;
  std::optional<std::string> sha1;
  std::optional<std::string> sha512;
  std::optional<Identified> modrinth;
  std::optional<std::uint64_t> missed_at;  // Unix seconds
  std::optional<CheckedUpdate> update;
  std::optional<std::string> replaced;  // "{older name}.old"
  std::optional<DeclaredFor> declared;
  bool operator==(const IndexEntry&) const = default;
};

struct Index {
  std::uint32_t format = 0;                   // 1 once saved; 0 when empty
  std::map<std::string, IndexEntry> files;    // by key, byte-wise order
  // Set when the file gave an empty index because it was damaged or of
  // another layout number: the next save sets it aside first.
  bool set_aside_on_save = false;
};

// `content.json` in an instance's `.varu` folder.
std::filesystem::path content_index_path(const std::filesystem::path& meta_dir);

// Loads the index. Never fails (see above); the warning "ignoring the content
// index {path}: {reason}" goes to `varu_content::content::index`.
Index load_content_index(const std::filesystem::path& path);

// Sets the format to 1 and replaces the file atomically with the compact
// JSON text of the index. A marked index first sets the old file aside (a
// failure there is logged and the save goes on). Errors: `Io` of the write,
// `Json` (context: the path) when the text can't be made.
core::Status write_content_index(Index& index, const std::filesystem::path& path);

// The compact JSON text `write_content_index` writes (format as it stands).
core::Result<std::string> content_index_text(const Index& index, const std::filesystem::path& path);

// {versionId, versionNumber}, as the index keeps it and the listing shows it.
nlohmann::ordered_json update_ref_json(const UpdateRef& update);

// The link of a file to a Modrinth version: its project, id, number, type,
// date and its "incompatible" dependency records, in order; no slug, no
// title. Every writer of links makes them here.
Identified identified_from_version(const Version& version);

}  // namespace varu::content
