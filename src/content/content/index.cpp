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

json::RecordRules rules(std::string_view name) { return {.name = name, .positional = false}; }

json::Read<MetaFormat> format_of(const json::Value& v) { return read_meta_format(v); }

json::ReadStatus read_formats(const json::Value& v, std::vector<MetaFormat>& out) {
  auto elements = VARU_TRY(v.array());
  out.clear();
  for (const json::Value& el : elements) {
    auto f = format_of(el);
    if (!f) return std::unexpected(std::move(f.error().in_element(out.size())));
    out.push_back(*f);
  }
  return {};
}

namespace rows = json::rows;

// The file's metadata; empty lists and absent texts are left out.
template <class Self>
json::FieldsFor<Self> file_meta_fields(Self& m) {
  return {
      rows::field("name", m.name),
      rows::field("version", m.version),
      rows::field("authors", m.authors, rows::Omit::Default),
      rows::field("description", m.description),
      rows::field("modIds", m.mod_ids, rows::Omit::Default),
      rows::custom(
          "formats", m.formats, [](const json::Value& f, std::vector<MetaFormat>& out) { return read_formats(f, out); },
          [](ordered_json& o, const std::vector<MetaFormat>& formats) {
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

json::Read<FileMeta> read_file_meta(const json::Value& v) {
  FileMeta m;
  VARU_TRY_VOID(file_meta_fields(m).read(v, rules("FileMeta")));
  return m;
}

// The Modrinth identity; absent texts and no incompatible records are left out.
template <class Self>
json::FieldsFor<Self> identified_fields(Self& i) {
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

json::Read<Identified> read_identified(const json::Value& v) {
  Identified i;
  VARU_TRY_VOID(identified_fields(i).read(v, rules("Identified")));
  return i;
}

json::Read<UpdateRef> read_update_ref(const json::Value& v) {
  UpdateRef u;
  // The only record of the index that may also come as an array of its two texts.
  VARU_TRY_VOID(json::read_record(
      v, {.name = "UpdateRef", .positional = true},
      {json::required("versionId", u.version_id), json::required("versionNumber", u.version_number)}));
  return u;
}

json::Read<CheckedUpdate> read_checked_update(const json::Value& v) {
  CheckedUpdate c;
  VARU_TRY_VOID(json::read_record(v, rules("CheckedUpdate"),
                                  {
                                      json::field("checkedAt", c.checked_at),
                                      json::custom("available",
                                                   [&](const json::Value& a) -> json::ReadStatus {
                                                     if (a.is_null()) return {};
                                                     c.available = VARU_TRY(read_update_ref(a));
                                                     return {};
                                                   }),
                                  }));
  return c;
}

json::Read<DeclaredFor> read_declared_for(const json::Value& v) {
  DeclaredFor d;
  VARU_TRY_VOID(json::read_record(v, rules("DeclaredFor"),
                                  {
                                      json::custom("family",
                                                   [&](const json::Value& f) -> json::ReadStatus {
                                                     d.family = VARU_TRY(read_loader_family(f));
                                                     return {};
                                                   },
                                                   true),
                                      json::required("declared", d.declared),
                                      json::field("format", d.format),
                                  }));
  return d;
}

// A member written only when present: null reads as absent.
template <class T, class F>
json::Field optional_member(std::string_view key, std::optional<T>& out, F read) {
  return json::custom(key, [&out, read](const json::Value& v) -> json::ReadStatus {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    out = VARU_TRY(read(v));
    return {};
  });
}

json::Read<IndexEntry> read_entry(const json::Value& v) {
  IndexEntry e;
  VARU_TRY_VOID(json::read_record(v, rules("IndexEntry"),
                                  {
                                      json::field("size", e.size),
                                      json::field("mtimeNs", e.mtime_ns),
                                      optional_member("meta", e.meta, read_file_meta),
                                      json::field("sha1", e.sha1),
                                      json::field("sha512", e.sha512),
                                      optional_member("modrinth", e.modrinth, read_identified),
                                      json::field("missedAt", e.missed_at),
                                      optional_member("update", e.update, read_checked_update),
                                      json::field("replaced", e.replaced),
                                      optional_member("declared", e.declared, read_declared_for),
                                  }));
  return e;
}

json::Read<Index> read_index(const json::Value& v) {
  Index index;
  VARU_TRY_VOID(json::read_record(
      v, rules("Index"),
      {
          json::field("format", index.format),
          json::custom("files",
                       [&](const json::Value& files) -> json::ReadStatus {
                         index.files.clear();
                         for (const json::Member m : VARU_TRY(files.members())) {
                           auto entry = read_entry(m.value());
                           if (!entry) return std::unexpected(std::move(entry.error().in_member(m.key)));
                           // A key given twice: the later entry wins.
                           index.files.insert_or_assign(std::string(m.key), std::move(*entry));
                         }
                         return {};
                       }),
      }));
  return index;
}

ordered_json file_meta_json(const FileMeta& m) { return file_meta_fields(m).write(); }

ordered_json identified_json(const Identified& i) { return identified_fields(i).write(); }

ordered_json entry_json(const IndexEntry& e) {
  ordered_json o = ordered_json::object();
  o["size"] = e.size;
  o["mtimeNs"] = e.mtime_ns;
  if (e.meta) o["meta"] = file_meta_json(*e.meta);
  json::put(o, "sha1", e.sha1, json::Absent::Omit);
  json::put(o, "sha512", e.sha512, json::Absent::Omit);
  if (e.modrinth) o["modrinth"] = identified_json(*e.modrinth);
  json::put(o, "missedAt", e.missed_at, json::Absent::Omit);
  if (e.update) {
    ordered_json u = ordered_json::object();
    u["checkedAt"] = e.update->checked_at;
    if (e.update->available) {
      ordered_json a = ordered_json::object();
      a["versionId"] = e.update->available->version_id;
      a["versionNumber"] = e.update->available->version_number;
      u["available"] = std::move(a);
    }
    o["update"] = std::move(u);
  }
  json::put(o, "replaced", e.replaced, json::Absent::Omit);
  if (e.declared) {
    ordered_json d = ordered_json::object();
    d["family"] = std::string(loader_family_name(e.declared->family));
    declared_for_write(d, e.declared->declared);
    declared_for_format(d, e.declared->format);
    o["declared"] = std::move(d);
  }
  return o;
}

}  // namespace

std::filesystem::path content_index_path(const std::filesystem::path& meta_dir) { return meta_dir / "content.json"; }

Index load_content_index(const std::filesystem::path& path) {
  Index marked;
  marked.set_aside_on_save = true;
  auto bytes = core::read_whole_file(path, kIndexLimit);
  if (!bytes) {
    if (!core::is_over_limit(bytes.error())) return {};
    core::log::warn(kLogTarget, "ignoring the content index {}: {}", path.string(), bytes.error().to_string());
    return marked;
  }
  auto doc = json::Document::parse(*bytes);
  json::Read<Index> index = doc ? read_index(doc->root()) : json::Read<Index>(std::unexpected(doc.error()));
  if (!index) {
    core::log::warn(kLogTarget, "ignoring the content index {}: {}", path.string(), index.error().detail());
    return marked;
  }
  if (index->format != 1) return marked;
  return std::move(*index);
}

core::Result<std::string> content_index_text(const Index& index, const std::filesystem::path& path) {
  ordered_json files = ordered_json::object();
  for (const auto& [key, entry] : index.files) files[key] = entry_json(entry);
  ordered_json root = ordered_json::object();
  root["format"] = index.format;
  root["files"] = std::move(files);
  return json::write_compact(root, path.string());
}

core::Status write_content_index(Index& index, const std::filesystem::path& path) {
  index.format = 1;
  const std::string text = VARU_TRY(content_index_text(index, path));
  if (index.set_aside_on_save) {
    auto aside = core::set_aside_damaged(path, kLogTarget);
    if (!aside && !core::is_not_found(aside.error()))
      core::log::warn(kLogTarget, "couldn't set the old content index {} aside: {}", path.string(),
                      aside.error().to_string());
  }
  VARU_TRY_VOID(core::write_atomic(path, text));
  index.set_aside_on_save = false;
  return {};
}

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
