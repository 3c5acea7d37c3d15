#include "content/content/listing.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "content/content/refresh.h"
#include "core/overload.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

std::string stem_of(std::string_view file) {
  std::string_view s = without_disabled_suffix(file);
  if (s.size() >= 4 && (s.ends_with(".jar") || s.ends_with(".zip"))) s.remove_suffix(4);
  return std::string(s);
}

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
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const core::Utf8Step step = core::utf8_decode_at(text, i);
    if (!step.ok) {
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
      item.version = link->version_number;
    }
    if (meta) {
      item.authors = meta->authors;
      item.description = meta->description;
      if (meta->icon) {
        const fs::path icon = target.icons_dir / *meta->icon;
        std::error_code ec;
        if (fs::exists(icon, ec)) item.icon_path = core::utf8_lossy(icon.native());
      }
      if (mods) item.issue = meta_fit(*meta, target.loader, target.game_version, connector);
    }
    if (entry) {
      item.sha1 = entry->sha1;
      if (link) item.modrinth = ContentItemLink{link->project_id, link->version_id, link->slug};
      if (entry->update) item.update = entry->update->available;
    }
    out.push_back(std::move(item));
  }
  std::vector<std::string> keys;
  keys.reserve(out.size());
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    keys.push_back(unicode_lower(out[i].name));
    order[i] = i;
  }
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
    if (keys[a] != keys[b]) return keys[a] < keys[b];
    return out[a].file < out[b].file;
  });
  std::vector<ContentItem> sorted;
  sorted.reserve(out.size());
  for (std::size_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

core::Result<std::vector<ContentItem>> content_list_items(const ContentTarget& target, ContentFolder folder,
                                                          Index& index, const fs::path& index_path, bool changed) {
  const RefreshResult refreshed = VARU_TRY(read_metas_parallel(target, index.files, folder));
  if (changed || refreshed.changed) VARU_TRY_VOID(write_content_index(index, index_path));
  return content_items(target, index, refreshed.items, folder);
}

core::Result<std::vector<ContentItem>> content_list(const ContentTarget& target, ContentFolder folder) {
  const fs::path path = content_index_path(target.meta_dir);
  const ContentLockGuard held = content_index_lock(path);
  Index index = load_content_index(path);
  return content_list_items(target, folder, index, path);
}

ordered_json content_item_json(const ContentItem& item) {
  ordered_json o = ordered_json::object();
  o["file"] = item.file;
  o["kind"] = std::string(content_folder_json_name(item.kind));
  o["enabled"] = item.enabled;
  o["name"] = item.name;
  if (item.version) o["version"] = *item.version;
  if (!item.authors.empty()) o["authors"] = item.authors;
  if (item.description) o["description"] = *item.description;
  if (item.icon_path) o["iconPath"] = *item.icon_path;
  o["sizeBytes"] = item.size_bytes;
  if (item.sha1) o["sha1"] = *item.sha1;
  if (item.modrinth) {
    ordered_json m = ordered_json::object();
    m["projectId"] = item.modrinth->project_id;
    m["versionId"] = item.modrinth->version_id;
    if (item.modrinth->slug) m["slug"] = *item.modrinth->slug;
    o["modrinth"] = std::move(m);
  }
  if (item.update) {
    if (*item.update) {
      ordered_json u = ordered_json::object();
      u["versionId"] = (*item.update)->version_id;
      u["versionNumber"] = (*item.update)->version_number;
      o["update"] = std::move(u);
    } else {
      o["update"] = nullptr;
    }
  }
  std::visit(core::Overload{
                 [](const MetaFits&) {},
                 [&](const MetaNoLoader&) { o["issue"] = ordered_json{{"code", "vanilla"}}; },
                 [&](const MetaNotForLoader& v) {
                   ordered_json issue = ordered_json::object();
                   issue["code"] = "loader";
                   ordered_json made_for = ordered_json::array();
                   for (game::Loader l : v.made_for) made_for.push_back(std::string(game::loader_name(l)));
                   issue["madeFor"] = std::move(made_for);
                   issue["loader"] = std::string(game::loader_name(v.loader));
                   o["issue"] = std::move(issue);
                 },
                 [&](const MetaOutsideVersions& v) {
                   ordered_json issue = ordered_json::object();
                   issue["code"] = "minecraft";
                   issue["declared"] = v.declared;
                   issue["gameVersion"] = v.game_version;
                   o["issue"] = std::move(issue);
                 },
             },
             item.issue);
  return o;
}

}  // namespace varu::content
