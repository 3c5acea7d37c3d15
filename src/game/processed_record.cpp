/*
 * Reads and writes processed.json through field lists that serve both directions, so the keys and
 * their order are stated once. Reading turns every failure into an empty optional, while writing
 * reports its error.
 */
#include "game/processed_record.h"

#include <nlohmann/json.hpp>

#include "core/json/document.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/util/fs.h"

namespace varu::game {

namespace json = core::json;
namespace rows = core::json::rows;

// `Self` may be const or not, which lets one description serve writing a const file entry and
// filling a mutable one.
template <json::Over<RecordedFile> Self>
json::Description<Self> describe(Self& f) {
  return {.rules = {.name = "RecordedFile", .positional = false},
          .fields = {rows::required("path", f.path), rows::required("sha1", f.sha1), rows::required("size", f.size)}};
}

namespace {

template <class Self>
json::FieldsFor<Self> record_fields(Self& r) {
  namespace rows = json::rows;
  return {rows::required("v", r.v), rows::required("installer", r.installer), rows::required("files", r.files),
          rows::required("processedAt", r.processed_at)};
}

}  // namespace

std::filesystem::path processed_record_path(const core::Paths& paths, std::string_view version_id) {
  return paths.version_dir(version_id) / "processed.json";
}

std::optional<ProcessedRecord> parse_processed_record(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::nullopt;
  // The record is filled in place, but a failed read returns nothing, so a half-filled one never
  // reaches the caller.
  ProcessedRecord r;
  if (!record_fields(r).read(doc->root(), {.name = "ProcessedRecord", .positional = false})) return std::nullopt;
  return r;
}

// A missing file and a malformed one look the same to the caller.
std::optional<ProcessedRecord> read_processed_record(const core::Paths& paths, std::string_view version_id) {
  const auto text = core::read_whole_file(processed_record_path(paths, version_id));
  if (!text) return std::nullopt;
  return parse_processed_record(*text);
}

core::Result<std::string> processed_record_json(const ProcessedRecord& record) {
  return json::write_pretty(record_fields(record).write(), "processed record");
}

}  // namespace varu::game
