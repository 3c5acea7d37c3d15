/*
 * Loads and saves the index file, with one list of fields per record serving both directions, so
 * that reading and writing can't drift apart. A load takes the bytes through the JSON parser into
 * the records, then checks the layout number; a save renders the whole index to text before it
 * touches the disk. The two ends are tied by `set_aside_on_save`: the load sets it when it gives
 * up on a file's content, and the next successful write clears it. Field errors travel up with the
 * element or member they came from, and end as one logged warning.
 */
#include "content/content/index.h"

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "core/util/fs.h"
#include "core/util/set_aside.h"

namespace varu::content {

namespace json = core::json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view kLogTarget = "varu_content::content::index";
// Far above any real index (a few hundred bytes per file).
constexpr std::uint64_t kIndexLimit = 256ull << 20;

// Records under these rules are read from objects only: an `update` given as [7,null] is refused.
// UpdateRef sets its own rules.
constexpr json::RecordRules rules(std::string_view name) { return {.name = name, .positional = false}; }

json::Read<MetaFormat> format_of(const json::Value& v) { return read_meta_format(v); }

json::ReadStatus read_formats(const json::Value& v, std::vector<MetaFormat>& out) {
  auto elements = VARU_TRY(v.array());
  out.clear();
  for (const json::Value& el : elements) {
    auto f = format_of(el);
    // `out` grows by one per element read, so its size is the position of the failing one:
    // ["fabric","rift"] fails with 1.
    if (!f) return std::unexpected(std::move(f.error().in_element(out.size())));
    out.push_back(*f);
  }
  return {};
}

namespace rows = json::rows;

// The file's metadata; empty lists and absent texts are left out.
template <class Self>
json::FieldsFor<Self> file_meta_fields(Self& m) {
  // The order here is the order in the saved text. A FileMeta with nothing set still writes as {},
  // which keeps it distinct from an entry without metadata.
  return {
      rows::field("name", m.name),
      rows::field("version", m.version),
      rows::field("authors", m.authors, rows::Omit::Default),
      rows::field("description", m.description),
      rows::field("modIds", m.mod_ids, rows::Omit::Default),
      rows::custom(
          "formats", m.formats, [](const json::Value& f, std::vector<MetaFormat>& out) { return read_formats(f, out); },
          [](ordered_json& o, const std::vector<MetaFormat>& formats) {
            // A custom field does its own leaving out; without this return, an empty list would be
            // saved as "formats":[].
            if (formats.empty()) return;
            ordered_json names = ordered_json::array();
            for (MetaFormat f : formats) names.push_back(std::string(meta_format_name(f)));
            o["formats"] = std::move(names);
          }),
      rows::field("minecraftPredicates", m.minecraft_predicates, rows::Omit::Default),
      rows::field("minecraftRange", m.minecraft_range),
      rows::field("icon", m.icon),
  };
}

// The Modrinth identity; absent texts and no incompatible records are left out.
template <class Self>
json::FieldsFor<Self> identified_fields(Self& i) {
  // The plain texts refuse null, so "projectId":null fails the load, while an optional one such as
  // `slug` reads null as absent.
  return {
      rows::field("projectId", i.project_id),
      rows::field("versionId", i.version_id),
      rows::field("slug", i.slug),
      rows::field("title", i.title),
      rows::field("versionNumber", i.version_number),
      rows::field("versionType", i.version_type),
      rows::field("datePublished", i.date_published),
      rows::custom(
          "incompatible", i.incompatible,
          [](const json::Value& list, std::vector<Dependency>& out) { return json::field("incompatible", out).read(list); },
          [](ordered_json& o, const std::vector<Dependency>& list) {
            if (!list.empty()) o["incompatible"] = json::json_array_of(list, modrinth_dependency_json);
          }),
  };
}

}  // namespace

template <json::Over<FileMeta> Self>
json::Description<Self> describe(Self& m) {
  return {.rules = rules("FileMeta"), .fields = file_meta_fields(m)};
}

template <json::Over<Identified> Self>
json::Description<Self> describe(Self& i) {
  return {.rules = rules("Identified"), .fields = identified_fields(i)};
}

// The only record of the index that may also come as an array of its two texts.
template <json::Over<UpdateRef> Self>
json::Description<Self> describe(Self& u) {
  // The order also gives the array form its meaning: ["W","2.0"] reads as version_id "W" and
  // version_number "2.0". Saving writes the object form.
  return {.rules = {.name = "UpdateRef", .positional = true},
          .fields = {rows::required("versionId", u.version_id), rows::required("versionNumber", u.version_number)}};
}

// Nothing newer: `available` left out.
template <json::Over<CheckedUpdate> Self>
json::Description<Self> describe(Self& c) {
  return {.rules = rules("CheckedUpdate"),
          .fields = {rows::field("checkedAt", c.checked_at), rows::field("available", c.available)}};
}

template <json::Over<DeclaredFor> Self>
json::Description<Self> describe(Self& d) {
  // `family` is required because the member starts as Fabric: a missing one would otherwise pass
  // for a Fabric declaration.
  return {
      .rules = rules("DeclaredFor"),
      .fields = {
          rows::custom(
              "family", d.family,
              [](const json::Value& f, LoaderFamily& out) -> json::ReadStatus {
                out = VARU_TRY(read_loader_family(f));
                return {};
              },
              [](json::ordered_json& o, LoaderFamily family) { o["family"] = std::string(loader_family_name(family)); },
              rows::Need::Required),
          rows::required("declared", d.declared),
          rows::field("format", d.format),
      }};
}

// Absent values left out; null reads as absent.
template <json::Over<IndexEntry> Self>
json::Description<Self> describe(Self& e) {
  // `size` and `mtimeNs` aren't optional: they are written even when 0, keep 0 when missing, and
  // refuse null.
  return {.rules = rules("IndexEntry"),
          .fields = {
              rows::field("size", e.size),
              rows::field("mtimeNs", e.mtime_ns),
              rows::field("meta", e.meta),
              rows::field("sha1", e.sha1),
              rows::field("sha512", e.sha512),
              rows::field("modrinth", e.modrinth),
              rows::field("missedAt", e.missed_at),
              rows::field("update", e.update),
              rows::field("replaced", e.replaced),
              rows::field("declared", e.declared),
          }};
}

namespace {

// {format, files}: the entries by key, a key given twice won by the later entry.
template <class Self>
json::FieldsFor<Self> index_fields(Self& index) {
  // `set_aside_on_save` has no row, so the mark lives in memory only. A missing "format" leaves 0,
  // which the load then turns away.
  return {
      rows::field("format", index.format),
      rows::custom(
          "files", index.files,
          [](const json::Value& files, std::map<std::string, IndexEntry>& out) -> json::ReadStatus {
            out.clear();
            for (const json::Member m : VARU_TRY(files.members())) {
              auto entry = json::read_as<IndexEntry>(m.value());
              // One bad entry fails the whole read; the entries before it are dropped with the
              // index being built.
              if (!entry) return std::unexpected(std::move(entry.error().in_member(m.key)));
              // Plain insertion would keep the first of two equal keys. With sizes 1 and 9 under
              // one key, the entry with 9 stays.
              out.insert_or_assign(std::string(m.key), std::move(*entry));
            }
            return {};
          },
          [](ordered_json& o, const std::map<std::string, IndexEntry>& files) {
            // Starts as an object, since a default value would be saved as null when there are no
            // entries. Members keep insertion order, so the file follows the map's key order.
            ordered_json entries = ordered_json::object();
            for (const auto& [key, entry] : files) entries[key] = json::write_as(entry);
            o["files"] = std::move(entries);
          }),
  };
}

json::Read<Index> read_index(const json::Value& v) {
  Index index;
  VARU_TRY_VOID(index_fields(index).read(v, rules("Index")));
  return index;
}

}  // namespace

std::filesystem::path content_index_path(const std::filesystem::path& meta_dir) { return meta_dir / "content.json"; }

Index load_content_index(const std::filesystem::path& path) {
  Index marked;
  marked.set_aside_on_save = true;
  auto bytes = core::read_whole_file(path, kIndexLimit);
  if (!bytes) {
    // A missing file ends here: there is nothing to keep, so no mark and no warning. A file over
    // the limit does exist and is treated like a damaged one.
    if (!core::is_over_limit(bytes.error())) return {};
    core::log::warn(kLogTarget, "ignoring the content index {}: {}", path.string(), bytes.error().to_string());
    return marked;
  }
  auto doc = json::Document::parse(*bytes);
  // Parse errors and field errors are folded into one result, so both take the same warning and
  // mark below.
  json::Read<Index> index = doc ? read_index(doc->root()) : json::Read<Index>(std::unexpected(doc.error()));
  if (!index) {
    core::log::warn(kLogTarget, "ignoring the content index {}: {}", path.string(), index.error().detail());
    return marked;
  }
  // Checked only after a full read under the rules above: a file of format 2 whose entries fit
  // them is marked without a warning, one whose entries don't has already been warned about.
  if (index->format != 1) return marked;
  return std::move(*index);
}

core::Result<std::string> content_index_text(const Index& index, const std::filesystem::path& path) {
  return json::write_compact(index_fields(index).write(), path.string());
}

core::Status write_content_index(Index& index, const std::filesystem::path& path) {
  index.format = 1;
  // Made before the old file is touched, so a failure here leaves it in place.
  const std::string text = VARU_TRY(content_index_text(index, path));
  if (index.set_aside_on_save) {
    auto aside = core::set_aside_damaged(path, kLogTarget);
    // Not found means there was nothing to keep, which isn't worth a warning.
    if (!aside && !core::is_not_found(aside.error()))
      core::log::warn(kLogTarget, "couldn't set the old content index {} aside: {}", path.string(),
                      aside.error().to_string());
  }
  VARU_TRY_VOID(core::write_atomic(path, text));
  // Cleared only once the new file is written; after a failed write the mark stays and the next
  // save tries to set aside again.
  index.set_aside_on_save = false;
  return {};
}

ordered_json update_ref_json(const UpdateRef& update) { return json::write_as(update); }

Identified identified_from_version(const Version& version) {
  Identified i;
  i.project_id = version.project_id;
  i.version_id = version.id;
  i.version_number = version.version_number;
  i.version_type = version.version_type;
  i.date_published = version.date_published;
  for (const Dependency& d : version.dependencies)
    if (d.dependency_type == "incompatible") i.incompatible.push_back(d);
  return i;
}

}  // namespace varu::content
