// The content listing the front end shows: one folder's items, refreshed in
// `content.json` under the instance's content lock, each with its display
// name, version, icon, Modrinth link, update check and fit to the instance.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "content/content/index.h"
#include "content/content/mcrange.h"
#include "content/content/store.h"
#include "content/content/target.h"

namespace varu::content {

struct ContentItemLink {
  std::string project_id;
  std::string version_id;
  std::optional<std::string> slug;
  bool operator==(const ContentItemLink&) const = default;
};

// One content file as the front end receives it.
struct ContentItem {
  std::string file;  // on disk, ".disabled" included
  ContentFolder kind = ContentFolder::Mods;
  bool enabled = true;
  std::string name;
  std::optional<std::string> version;
  std::vector<std::string> authors;
  std::optional<std::string> description;
  std::optional<std::string> icon_path;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> sha1;
  std::optional<ContentItemLink> modrinth;
  // Outer none: never checked (left out); inner none: checked, nothing newer (null).
  std::optional<std::optional<UpdateRef>> update;
  MetaFit issue = MetaFits{};  // fits: no `issue`
};

// The items of one folder from its listing and the index: named by the
// metadata, else the Modrinth title, else the file name without
// ".disabled" and ".jar"/".zip"; fit checked for mods with metadata (a mod
// declaring the id "connector" lets NeoForge run Fabric mods). Sorted by the
// lowercase name, then the file name by bytes, then listing order. Touches
// the disk only to see whether icons exist.
std::vector<ContentItem> content_items(const ContentTarget& target, const Index& index,
                                       const std::vector<FolderItem>& items, ContentFolder folder);

// Blocking, under the content lock, with the index at `index_path` already
// loaded into `index`: refreshes the folder, saves the index when the
// refresh or the caller (`changed`) changed it, and builds the items.
// Errors: the listing's and the save's.
core::Result<std::vector<ContentItem>> content_list_items(const ContentTarget& target, ContentFolder folder,
                                                          Index& index, const std::filesystem::path& index_path,
                                                          bool changed = false);

// Takes the instance's content lock, then loads the index and lists the
// folder (`content_list_items`). Blocking.
core::Result<std::vector<ContentItem>> content_list(const ContentTarget& target, ContentFolder folder);

// The item as the front end's JSON: file, kind, enabled, name, version,
// authors, description, iconPath, sizeBytes, sha1, modrinth, update, issue.
nlohmann::ordered_json content_item_json(const ContentItem& item);

// Unicode lowercase of a UTF-8 text (ill-formed bytes kept).
std::string unicode_lower(std::string_view text);

}  // namespace varu::content
