#include "content/mrpack/record.h"

#include <nlohmann/json.hpp>

#include "content/util/codecs.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/util/fs.h"

namespace varu::content {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

}  // namespace varu::content

namespace varu::core::json {

template <>
struct Reader<content::PackFile> {
  static Read<content::PackFile> read(const Value& v) {
    content::PackFile f;
    VARU_TRY_VOID(read_record(v, {.name = "PackFile", .positional = false},
                              {required("path", f.path), field("size", f.size), field("sha1", f.sha1),
                               field("sha512", f.sha512), field("optional", f.optional), field("urls", f.urls)}));
    return f;
  }
};

template <>
struct Reader<content::WrittenOverride> {
  static Read<content::WrittenOverride> read(const Value& v) {
    content::WrittenOverride o;
    VARU_TRY_VOID(read_record(v, {.name = "WrittenOverride", .positional = false},
                              {required("path", o.path), required("sha512", o.sha512)}));
    return o;
  }
};

template <>
struct Reader<content::PackLink> {
  static Read<content::PackLink> read(const Value& v) {
    content::PackLink l;
    VARU_TRY_VOID(read_record(v, {.name = "PackLink", .positional = false},
                              {required("projectId", l.projectId), required("versionId", l.versionId)}));
    return l;
  }
};

Read<content::PackRecord> Reader<content::PackRecord>::read(const Value& v) {
  content::PackRecord r;
  content::PackInfo& i = r.info;
  VARU_TRY_VOID(
      read_record(v, {.name = "PackRecord", .positional = false},
                  {field("name", i.name), field("versionId", i.versionId), field("summary", i.summary),
                   required("gameVersion", i.gameVersion),
                   custom(
                       "loader",
                       [&i](const Value& l) -> ReadStatus {
                         i.loader = VARU_TRY(content::read_loader(l));
                         return {};
                       },
                       true),
                   field("loaderVersion", i.loaderVersion), field("files", i.files), field("totalBytes", i.totalBytes),
                   field("foreignHosts", i.foreignHosts), field("overrides", i.overrides), field("link", r.link),
                   field("removed", r.removed), field("sourceSha1", r.sourceSha1)}));
  return r;
}

}  // namespace varu::core::json

namespace varu::content {

namespace {

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

ordered_json pack_record_json(const PackRecord& record) {
  const PackInfo& info = record.info;
  ordered_json out = ordered_json::object();
  out["name"] = info.name;
  out["versionId"] = info.versionId;
  if (info.summary) out["summary"] = *info.summary;
  out["gameVersion"] = info.gameVersion;
  loader_json_write(out, info.loader);
  if (info.loaderVersion) out["loaderVersion"] = *info.loaderVersion;
  ordered_json files = ordered_json::array();
  for (const PackFile& f : info.files)
    files.push_back(ordered_json{{"path", f.path},
                                 {"size", f.size},
                                 {"sha1", optional_text(f.sha1)},
                                 {"sha512", optional_text(f.sha512)},
                                 {"optional", f.optional},
                                 {"urls", f.urls}});
  out["files"] = std::move(files);
  out["totalBytes"] = info.totalBytes;
  out["foreignHosts"] = info.foreignHosts;
  ordered_json overrides = ordered_json::array();
  for (const WrittenOverride& o : info.overrides)
    overrides.push_back(ordered_json{{"path", o.path}, {"sha512", o.sha512}});
  out["overrides"] = std::move(overrides);
  if (record.link)
    out["link"] = ordered_json{{"projectId", record.link->projectId}, {"versionId", record.link->versionId}};
  if (!record.removed.empty()) out["removed"] = record.removed;
  if (record.sourceSha1) out["sourceSha1"] = *record.sourceSha1;
  return out;
}

core::Result<std::string> pack_record_text(const PackRecord& record) {
  return core::json::write_pretty(pack_record_json(record), "modpack record");
}

core::Status write_pack_record(const fs::path& varu_dir, const PackRecord& record) {
  const std::string text = VARU_TRY(pack_record_text(record));
  return core::write_atomic(varu_dir / kPackRecordFile, text);
}

core::Result<std::optional<PackRecord>> read_pack_record(const fs::path& varu_dir) {
  const fs::path file = varu_dir / kPackRecordFile;
  auto read = core::read_file_if_present(file);
  if (!read) return core::fail(std::move(read).error());
  if (!*read) return std::optional<PackRecord>();
  const std::string& bytes = **read;
  const auto damaged = [&](const core::json::ReadError& e) {
    return core::fail(core::CoreError::area("modpack_record_unreadable", "This instance's modpack record is damaged.",
                                            {}, file.string() + ": " + e.text()));
  };
  auto doc = core::json::Document::parse(bytes);
  if (!doc) return damaged(doc.error());
  auto record = core::json::read_as<PackRecord>(doc->root());
  if (!record) return damaged(record.error());
  return std::optional<PackRecord>(std::move(*record));
}

}  // namespace varu::content
