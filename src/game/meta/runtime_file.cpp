/*
 * Turns two small JSON records into plain structs, handing back the reader's error instead of a
 * partly filled result. The download reader works on a view supplied by the caller, while the
 * installer reader builds its own document from an already parsed value.
 */
#include "game/meta/runtime_file.h"

#include "core/json/record.h"

namespace varu::game {
namespace json = core::json;
using json::Read;
using json::Value;

Read<FileDownload> read_file_download(const Value& v) {
  FileDownload d;
  VARU_TRY_VOID(json::located(json::read_record(v, {.name = "FileDownload", .positional = false},
                                               {json::required("sha1", d.sha1), json::required("size", d.size),
                                                json::required("url", d.url)})));
  return d;
}

Read<std::map<std::string, Sided>> installer_data_from_value(const nlohmann::ordered_json& value) {
  auto doc = json::Document::from_json(value);
  auto members = doc.root().object();
  if (!members) return std::unexpected(std::move(members).error());
  std::map<std::string, Sided> out;
  for (const json::Member& m : *members) {
    // A side that isn't given stays empty, so an entry of {} is still stored.
    Sided sided;
    auto status = json::read_record(m.value(), {.name = "Sided", .positional = false},
                                    {json::field("client", sided.client), json::field("server", sided.server)});
    // Adds the entry's name to the error, since the record reader only sees the value.
    if (!status) return std::unexpected(std::move(status.error().in_member(m.key).member_in_message()));
    out.insert_or_assign(std::string(m.key), std::move(sided));
  }
  return out;
}

}  // namespace varu::game
