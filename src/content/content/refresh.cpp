/*
 * Lists a content folder, decides which items can keep their index entry, and reads the others on
 * worker threads. `read_metas_parallel` drives it in three stages: it collects jobs on the calling
 * thread, lets the workers turn each job into a result without touching the entry map, then merges
 * the results and prunes entries in one thread. Mods go to the jar reader and get loader
 * declarations as well; resource and data packs are read here, including their text descriptions.
 * An item that can't be read gets an empty record instead of failing the refresh.
 */
#include "content/content/refresh.h"

#include "content/content/declared_scan.h"
#include "content/content/meta.h"
#include "content/util/zip_archive.h"
#include "content/util/display_text.h"
#include "content/util/lenient_json.h"
#include "content/util/parallel_map.h"
#include "core/log.h"
#include "core/util/fs.h"

#include <set>

#include <nlohmann/json.hpp>

namespace varu::content {

namespace fs = std::filesystem;
namespace json = core::json;

namespace {

constexpr std::string_view kLogTarget = "varu_content::content::meta";
constexpr int kTextDepth = 16;

// One item to read, with what its unchanged entry already knows.
struct ReadJob {
  // Points into the listing held by the `RefreshResult`, so that vector must not grow or be
  // reordered while jobs exist.
  const FolderItem* item;
  std::optional<std::string> sha1;         // only while size and time are unchanged
  std::optional<DeclaredFor> declared;     // a fresh one, reused
};

struct ReadResult {
  FileMeta meta;
  std::optional<DeclaredFor> declared;
};

// Stamps the result with family and format. The next refresh compares both, so a change of loader
// or a newer format makes the entry stale by itself.
DeclaredFor declarations_of(const ReadJob& job, LoaderFamily family, const fs::path& cache) {
  return DeclaredFor{.family = family,
                     .declared = entry_declarations(cache, family, job.item->path, job.sha1, job.declared),
                     .format = kDeclarationFormat};
}

// Description and icon are independent: a missing or unreadable one leaves its own field empty and
// the other is still read.
FileMeta pack_meta(const fs::path& path, bool is_folder, const fs::path& icons_dir) {
  FileMeta m;
  if (is_folder) {
    // Read like archive entries: bounded, and a FIFO in a pack's place fails
    // at once instead of holding a worker.
    if (auto bytes = core::read_whole_file(path / "pack.mcmeta", kMetaFileLimit)) m.description = pack_description(*bytes);
    if (auto bytes = core::read_whole_file(path / "pack.png", kIconLimit)) m.icon = cache_icon(*bytes, icons_dir);
    return m;
  }
  auto archive = open_archive(path);
  if (!archive) {
    core::log::debug(kLogTarget, "no metadata for {}: {}", path.string(), archive.error().to_string());
    return m;
  }
  if (auto bytes = meta_icon_bytes(*archive, "pack.mcmeta", kMetaFileLimit)) m.description = pack_description(*bytes);
  if (auto bytes = meta_icon_bytes(*archive, "pack.png", kIconLimit)) m.icon = cache_icon(*bytes, icons_dir);
  return m;
}

// Appends the plain text of a text component (strings, booleans, numbers,
// arrays, "text"/"translate" and "extra" of objects) to `out`; parts deeper
// than 16 levels are cut off.
void flatten_text_component(const json::Value& value, int depth, std::string& out) {
  // `depth` counts values, not objects, and starts at 0. An object at depth 15 has its "text" at
  // 16, which is kept; the one at depth 16 has its "text" at 17, which is dropped. A chain of
  // nested objects therefore gives 16 texts. The limit also bounds the recursion on hostile or
  // broken input.
  if (depth > kTextDepth) return;
  switch (value.kind()) {
    case json::Kind::String: out += *value.string(); return;
    case json::Kind::Bool: out += *value.boolean() ? "true" : "false"; return;
    case json::Kind::Integer:
    case json::Kind::Float: {
      auto j = value.to_json(json::Duplicates::LastWins);
      if (j) out += j->dump();
      return;
    }
    case json::Kind::Null: return;
    case json::Kind::Array:
      for (const json::Value& el : json_elements(value)) flatten_text_component(el, depth + 1, out);
      return;
    case json::Kind::Object: {
      // "text" wins when both are present. A "translate" key is written as it stands, since no
      // translations are looked up: "x.y" comes out as "x.y".
      if (auto text = value.find("text")) {
        flatten_text_component(*text, depth + 1, out);
      } else if (auto translate = json_string(value.find("translate"))) {
        out += *translate;
      }
      if (auto extra = value.find("extra")) flatten_text_component(*extra, depth + 1, out);
      return;
    }
  }
}

}  // namespace

std::optional<std::string> pack_description(std::string_view bytes) {
  auto doc = parse_json_lenient(bytes);
  if (!doc || !doc->root().is_object()) return std::nullopt;
  auto pack = doc->root().find("pack");
  if (!pack || !pack->is_object()) return std::nullopt;
  auto description = pack->find("description");
  if (!description) return std::nullopt;
  std::string text;
  flatten_text_component(*description, 0, text);
  // Emptiness is tested after cleaning, so a description of blanks alone counts as missing.
  std::string clean = clean_display_text(text);
  if (clean.empty()) return std::nullopt;
  return clean;
}

namespace {

// The metadata of one item by folder: jars for mods (an unreadable one gives
// an empty record, logged at debug level), nothing for shader packs, the
// pack reader for resource and data packs. Never fails.
FileMeta meta_for_file(ContentFolder folder, const fs::path& path, bool is_folder, const fs::path& icons_dir) {
  switch (folder) {
    case ContentFolder::Mods: {
      auto meta = meta_from_jar(path, icons_dir);
      if (meta) return std::move(*meta);
      core::log::debug(kLogTarget, "no metadata for {}: {}", path.string(), meta.error().to_string());
      return {};
    }
    case ContentFolder::ShaderPacks: return {};
    case ContentFolder::ResourcePacks:
    case ContentFolder::DataPacks: break;
  }
  return pack_meta(path, is_folder, icons_dir);
}

}  // namespace

core::Result<RefreshResult> read_metas_parallel(const ContentTarget& target, std::map<std::string, IndexEntry>& files,
                                                ContentFolder folder) {
  RefreshResult out;
  out.items = VARU_TRY(content_files_of_kind(target.game_dir, folder));
  const LoaderFamily family = loader_family_of(target.loader);
  const bool mods = folder == ContentFolder::Mods;

  std::vector<ReadJob> jobs;
  for (const FolderItem& item : out.items) {
    ReadJob job{&item, std::nullopt, std::nullopt};
    if (auto it = files.find(item.key); it != files.end()) {
      const IndexEntry& e = it->second;
      // Size and time stand in for the content, which avoids hashing each file on every refresh. A
      // file rewritten with both unchanged is taken for the same one.
      const bool unchanged = e.size == item.size && e.mtime_ns == item.mtime_ns;
      if (unchanged && e.meta && (!mods || declarations_current(e.declared, family))) continue;
      if (unchanged) {
        // The hash belongs to the bytes that had this size and time. Passed on for a changed file,
        // it would fetch the old file's declarations from the cache.
        job.sha1 = e.sha1;
        if (mods && declarations_current(e.declared, family)) job.declared = e.declared;
      }
    }
    jobs.push_back(std::move(job));
  }

  const fs::path cache = declaration_cache_dir(target);
  // The workers share only data they read, so no lock is needed. Results come back in the order of
  // the jobs, which the merge relies on when it pairs them by position.
  const std::vector<ReadResult> results = parallel_map(jobs, [&](const ReadJob& job) {
    ReadResult r;
    if (mods && !job.item->is_folder) r.declared = declarations_of(job, family, cache);
    r.meta = meta_for_file(folder, job.item->path, job.item->is_folder, target.icons_dir);
    return r;
  });

  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const FolderItem& item = *jobs[i].item;
    IndexEntry& e = files[item.key];
    // An entry read again for another reason, such as a new loader family, skips the reset and
    // keeps its hashes and link.
    if (e.size != item.size || e.mtime_ns != item.mtime_ns) {
      IndexEntry reset;
      reset.replaced = std::move(e.replaced);
      // These are the values from the listing, taken before the read. If the file is replaced in
      // between, the next listing differs from them and the item is read again.
      reset.size = item.size;
      reset.mtime_ns = item.mtime_ns;
      e = std::move(reset);
    }
    e.meta = results[i].meta;
    e.declared = results[i].declared;
  }
  out.changed = !jobs.empty();

  // The slash ends the folder name, so a key of a folder whose name merely starts the same isn't
  // caught. Keys are sorted, so all entries of this folder lie in one run that begins at the
  // prefix.
  const std::string prefix = std::string(content_folder_name(folder)) + "/";
  // Views of the keys in `out.items`, which stays unchanged until the function returns.
  std::set<std::string_view> listed;
  for (const FolderItem& item : out.items) listed.insert(item.key);
  for (auto it = files.lower_bound(prefix); it != files.end() && it->first.starts_with(prefix);) {
    if (listed.contains(it->first)) {
      ++it;
    } else {
      it = files.erase(it);
      out.changed = true;
    }
  }
  return out;
}

}  // namespace varu::content
