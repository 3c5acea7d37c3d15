#include "game/processed_record.h"

#include <nlohmann/json.hpp>

#include "core/json/document.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/util/fs.h"

namespace varu::core::json {

template <>
struct Reader<game::RecordedFile> {
  static Read<game::RecordedFile> read(const Value& v) {
    game::RecordedFile f;
    VARU_TRY_VOID(read_record(v, {.name = "RecordedFile", .positional = false},
                              {
                                  required("path", f.path),
                                  required("sha1", f.sha1),
                                  required("size", f.size),
                              }));
    return f;
  }
};

}  // namespace varu::core::json

namespace varu::game {

namespace json = core::json;

std::filesystem::path processed_record_path(const core::Paths& paths, std::string_view version_id) {
  return paths.version_dir(version_id) / "processed.json";
}

std::optional<ProcessedRecord> parse_processed_record(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::nullopt;
  ProcessedRecord r;
  const auto read = json::read_record(doc->root(), {.name = "ProcessedRecord", .positional = false},
                                      {
                                          json::required("v", r.v),
                                          json::required("installer", r.installer),
                                          json::required("files", r.files),
                                          json::required("processedAt", r.processed_at),
                                      });
  if (!read) return std::nullopt;
  return r;
}

std::optional<ProcessedRecord> read_processed_record(const core::Paths& paths, std::string_view version_id) {
  const auto text = core::read_whole_file(processed_record_path(paths, version_id));
  if (!text) return std::nullopt;
  return parse_processed_record(*text);
}

core::Result<std::string> processed_record_json(const ProcessedRecord& record) {
  json::ordered_json files = json::ordered_json::array();
  for (const auto& f : record.files) {
    json::ordered_json file = json::ordered_json::object();
    file["path"] = f.path;
    file["sha1"] = f.sha1;
    file["size"] = f.size;
    files.push_back(std::move(file));
  }
  json::ordered_json doc = json::ordered_json::object();
  doc["v"] = record.v;
  doc["installer"] = record.installer;
  doc["files"] = std::move(files);
  doc["processedAt"] = record.processed_at;
  return json::write_pretty(doc, "processed record");
}

}  // namespace varu::game
