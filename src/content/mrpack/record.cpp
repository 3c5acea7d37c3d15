/*
 * Converts the modpack record to and from JSON and keeps it on disk. One field list per type
 * serves both directions: a const object is written from it, a mutable one is filled through it.
 * The file functions and the Reader and Writer specialisations at the end share
 * pack_record_fields, so a record inside another document has the same layout as the file.
 */
#include "content/mrpack/record.h"

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/util/fs.h"

namespace varu::content {

namespace json = core::json;
namespace rows = core::json::rows;

namespace {

constexpr json::RecordRules pack_rules(std::string_view name) { return {.name = name, .positional = false}; }

}  // namespace

// A missing checksum written as null.
template <json::Over<PackFile> Self>
json::Description<Self> describe(Self& f) {
  return {.rules = pack_rules("PackFile"),
          .fields = {
              rows::required("path", f.path),
              rows::field("size", f.size),
              rows::field("sha1", f.sha1, json::Absent::Null),
              rows::field("sha512", f.sha512, json::Absent::Null),
              rows::field("optional", f.optional),
              rows::field("urls", f.urls),
          }};
}

template <json::Over<WrittenOverride> Self>
json::Description<Self> describe(Self& o) {
  // Both keys are required, so an entry lacking either is an error and not an override with an
  // empty value.
  return {.rules = pack_rules("WrittenOverride"),
          .fields = {rows::required("path", o.path), rows::required("sha512", o.sha512)}};
}

template <json::Over<PackLink> Self>
json::Description<Self> describe(Self& l) {
  return {.rules = pack_rules("PackLink"),
          .fields = {rows::required("projectId", l.project_id), rows::required("versionId", l.version_id)}};
}

using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Absent values and no removed files left out.
template <class Self>
core::json::FieldsFor<Self> pack_record_fields(Self& r) {
  namespace rows = core::json::rows;
  // The pack info is flattened: its fields sit beside "link" and "removed" in one object, with no
  // "info" key around them. `auto&` takes over the constness of `r`, which lets this serve reading
  // and writing. Renaming a key or making one required affects records already saved.
  auto& i = r.info;
  return {
      rows::field("name", i.name),
      rows::field("versionId", i.version_id),
      rows::field("summary", i.summary),
      rows::required("gameVersion", i.game_version),
      rows::variant("loader", i.loader, game::kLoaderNames, rows::Need::Required),
      rows::field("loaderVersion", i.loader_version),
      rows::field("files", i.files),
      rows::field("totalBytes", i.total_bytes),
      rows::field("foreignHosts", i.foreign_hosts),
      rows::field("overrides", i.overrides),
      rows::field("link", r.link),
      rows::field("removed", r.removed, rows::Omit::Default),
      rows::field("sourceSha1", r.source_sha1),
  };
}

}  // namespace

ordered_json pack_record_json(const PackRecord& record) { return pack_record_fields(record).write(); }

core::Result<std::string> pack_record_text(const PackRecord& record) {
  return core::json::write_pretty(pack_record_json(record), "modpack record");
}

core::Status write_pack_record(const fs::path& varu_dir, const PackRecord& record) {
  // The text is complete before the file is touched, so a record that can't be serialised leaves
  // the existing one in place.
  const std::string text = VARU_TRY(pack_record_text(record));
  return core::write_atomic(varu_dir / kPackRecordFile, text);
}

core::Result<std::optional<PackRecord>> read_pack_record(const fs::path& varu_dir) {
  const fs::path file = varu_dir / kPackRecordFile;
  auto read = core::read_file_if_present(file);
  // Two layers: the outer one fails when the file can't be read, the inner one is empty when there
  // is no file. The latter is a success with no record.
  if (!read) return core::fail(std::move(read).error());
  if (!*read) return std::optional<PackRecord>();
  const std::string& bytes = **read;
  // Serves both malformed JSON and well-formed JSON of the wrong shape, such as an object without
  // "gameVersion", so callers see one error code for either.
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

namespace varu::core::json {

ordered_json Writer<content::PackRecord>::write(const content::PackRecord& record) {
  return content::pack_record_json(record);
}

// The field list refers to `r`, so reading fills it in place. On an error the function returns at
// once and the partly filled record is dropped.
Read<content::PackRecord> Reader<content::PackRecord>::read(const Value& v) {
  content::PackRecord r;
  VARU_TRY_VOID(content::pack_record_fields(r).read(v, content::pack_rules("PackRecord")));
  return r;
}

}  // namespace varu::core::json
