/*
 * Builds the list of one content folder's files and writes items as JSON. content_list takes the
 * lock and loads the index; content_list_items refreshes that index from disk, saves it if it
 * changed and passes it to content_items, which joins each scanned file with its index entry by
 * key and sorts the result. content_item_json is a separate step on a finished item. A caller that
 * uses content_list_items directly must already hold the content lock.
 */
#include "content/content/listing.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "content/content/refresh.h"
#include "core/json/record_fields.h"
#include "core/overload.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Takes off at most one archive suffix after the disabled one: "a.zip.jar.disabled" becomes
// "a.zip.jar" and then "a.zip". The match is case-sensitive, so "A.JAR" stays whole.
std::string stem_of(std::string_view file) {
  std::string_view s = without_disabled_suffix(file);
  if (s.size() >= 4 && (s.ends_with(".jar") || s.ends_with(".zip"))) s.remove_suffix(4);
  return std::string(s);
}

// Walks the scanned items and not the whole index, so an entry of another folder or of a file that
// is gone can't switch the connector rule on.
bool has_connector(const Index& index, const std::vector<FolderItem>& items) {
  for (const FolderItem& item : items) {
    auto it = index.files.find(item.key);
    if (it == index.files.end() || !it->second.meta) continue;
    if (std::ranges::find(it->second.meta->mod_ids, "connector") != it->second.meta->mod_ids.end()) return true;
  }
  return false;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  // Created once and kept for the life of the process. Passing it to towlower_l makes the result
  // independent of the process locale; if it can't be created, non-ASCII letters stay as they are
  // and ASCII is still lowered.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const core::Utf8Step step = core::utf8_decode_at(text, i);
    if (!step.ok) {
      // The ill-formed bytes are copied through, so the output loses nothing and the loop moves on
      // by step.length.
      out.append(text.substr(i, step.length));
    } else if (step.code_point < 0x80) {
      const char32_t c = step.code_point;
      out += base::to_ascii_lower(static_cast<char>(c));
    } else {
      const auto lower = utf8 != nullptr ? ::towlower_l(static_cast<wint_t>(step.code_point), utf8)
                                         : static_cast<wint_t>(step.code_point);
      core::utf8_append(out, static_cast<char32_t>(lower));
    }
    i += step.length;
  }
  return out;
}

std::vector<ContentItem> content_items(const ContentTarget& target, const Index& index,
                                       const std::vector<FolderItem>& items, ContentFolder folder) {
  const bool mods = folder == ContentFolder::Mods;
  // Worked out once per listing, since one connector mod changes the fit of the other mods.
  const bool connector = mods && !items.empty() && !index.files.empty() && has_connector(index, items);
  std::vector<ContentItem> out;
  out.reserve(items.size());
  for (const FolderItem& scan : items) {
    ContentItem item;
    item.file = scan.name;
    item.kind = folder;
    item.enabled = scan.enabled;
    item.size_bytes = scan.size;
    const auto it = index.files.find(scan.key);
    const IndexEntry* entry = it == index.files.end() ? nullptr : &it->second;
    const FileMeta* meta = entry && entry->meta ? &*entry->meta : nullptr;
    const Identified* link = entry && entry->modrinth ? &*entry->modrinth : nullptr;
    if (meta && meta->name) {
      item.name = *meta->name;
    } else if (link && link->title) {
      item.name = *link->title;
    } else {
      item.name = stem_of(scan.name);
    }
    if (meta && meta->version) {
      item.version = meta->version;
    } else if (link) {
      // The link's version number is taken even when empty, which then shows as "version":"" and
      // not as a missing key.
      item.version = link->version_number;
    }
    if (meta) {
      item.authors = meta->authors;
      item.description = meta->description;
      if (meta->icon) {
        const fs::path icon = target.icons_dir / *meta->icon;
        std::error_code ec;
        // With an error code the check doesn't throw, and a failed check counts as a missing icon.
        if (fs::exists(icon, ec)) item.icon_path = core::utf8_lossy(icon.native());
      }
      // Items without metadata, and packs of any kind, keep the default MetaFits and so report no
      // issue.
      if (mods) item.issue = meta_fit(*meta, target.loader, target.game_version, connector);
    }
    if (entry) {
      item.sha1 = entry->sha1;
      if (link) item.modrinth = ContentItemLink{link->project_id, link->version_id, link->slug};
      // Sets the outer optional even when available is empty, which records a check that found
      // nothing newer.
      if (entry->update) item.update = entry->update->available;
    }
    out.push_back(std::move(item));
  }
  std::vector<std::string> keys;
  keys.reserve(out.size());
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // keys and out share positions, so the sort can move plain indexes and each name is lowercased
    // only once.
    keys.push_back(unicode_lower(out[i].name));
    order[i] = i;
  }
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
    if (keys[a] != keys[b]) return keys[a] < keys[b];
    return out[a].file < out[b].file;
  });
  std::vector<ContentItem> sorted;
  sorted.reserve(out.size());
  // order holds each index exactly once, so no item is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

core::Result<std::vector<ContentItem>> content_list_items(const ContentTarget& target, ContentFolder folder,
                                                          Index& index, const fs::path& index_path, bool changed) {
  const RefreshResult refreshed = VARU_TRY(read_metas_parallel(target, index.files, folder));
  // Saved before the items are built: if the write fails, the caller gets the error and no list.
  if (changed || refreshed.changed) VARU_TRY_VOID(write_content_index(index, index_path));
  return content_items(target, index, refreshed.items, folder);
}

core::Result<std::vector<ContentItem>> content_list(const ContentTarget& target, ContentFolder folder) {
  const fs::path path = content_index_path(target.meta_dir);
  // Must come before the load and last until the return; otherwise another holder could save in
  // between and this save would overwrite its changes.
  const ContentLockGuard held = content_index_lock(path);
  Index index = load_content_index(path);
  return content_list_items(target, folder, index, path);
}

namespace {

namespace rows = core::json::rows;

// The slug left out when the link has none.
ordered_json item_link_json(const ContentItemLink& link) {
  return core::json::WriteFields{rows::field("projectId", link.project_id), rows::field("versionId", link.version_id),
                                 rows::field("slug", link.slug)}
      .write();
}

std::vector<std::string> loader_names(const std::vector<game::Loader>& loaders) {
  std::vector<std::string> names;
  for (game::Loader l : loaders) names.emplace_back(game::loader_name(l));
  return names;
}

// None when the item fits.
std::optional<ordered_json> issue_json(const MetaFit& issue) {
  using Issue = std::optional<ordered_json>;
  // The overload set has no catch-all, so a new MetaFit alternative won't compile until it gets a
  // case here.
  return std::visit(
      core::Overload{
          [](const MetaFits&) -> Issue { return std::nullopt; },
          [](const MetaNoLoader&) -> Issue { return ordered_json{{"code", "vanilla"}}; },
          [](const MetaNotForLoader& v) -> Issue {
            return ordered_json{{"code", "loader"},
                                {"madeFor", loader_names(v.made_for)},
                                {"loader", std::string(game::loader_name(v.loader))}};
          },
          [](const MetaOutsideVersions& v) -> Issue {
            return ordered_json{{"code", "minecraft"}, {"declared", v.declared}, {"gameVersion", v.game_version}};
          },
      },
      issue);
}

}  // namespace

ordered_json content_item_json(const ContentItem& item) {
  // Row order is key order in the output. Unset optionals are left out, and Omit::Default does the
  // same for an empty authors list.
  return core::json::WriteFields{
      rows::field("file", item.file),
      rows::written("kind", [&item](ordered_json& o) { o["kind"] = std::string(content_folder_json_name(item.kind)); }),
      rows::field("enabled", item.enabled),
      rows::field("name", item.name),
      rows::field("version", item.version),
      rows::field("authors", item.authors, rows::Omit::Default),
      rows::field("description", item.description),
      rows::field("iconPath", item.icon_path),
      rows::field("sizeBytes", item.size_bytes),
      rows::field("sha1", item.sha1),
      rows::written("modrinth",
                    [&item](ordered_json& o) {
                      if (item.modrinth) o["modrinth"] = item_link_json(*item.modrinth);
                    }),
      // Never checked: left out; checked with nothing newer: null.
      rows::written("update",
                    [&item](ordered_json& o) {
                      if (item.update) o["update"] = *item.update ? update_ref_json(**item.update) : ordered_json();
                    }),
      rows::written("issue",
                    [&item](ordered_json& o) {
                      if (auto issue = issue_json(item.issue)) o["issue"] = std::move(*issue);
                    }),
  }
      .write();
}

}  // namespace varu::content
