#include "game/meta/runtime_file.h"

#include "game/meta/json_walk.h"

namespace varu::game {
namespace json = core::json;
using internal::Walk;
using json::Read;
using json::Value;

Read<FileDownload> read_file_download(const Value& v) {
  Walk walk;
  FileDownload d;
  VARU_TRY_VOID(internal::read_object(walk, v, "struct FileDownload",
                                      {internal::text_field(walk, "sha1", d.sha1, true),
                                       internal::u64_field(walk, "size", d.size, true),
                                       internal::text_field(walk, "url", d.url, true)}));
  return d;
}

Read<std::map<std::string, Sided>> installer_data_from_value(const nlohmann::ordered_json& value) {
  auto doc = json::Document::from_json(value);
  Walk walk;
  auto members = walk.here(doc.root().object());
  if (!members) return std::unexpected(std::move(members).error());
  std::map<std::string, Sided> out;
  for (const json::Member& m : *members) {
    Sided sided;
    walk.push(m.key);
    auto status = internal::read_object(walk, m.value(), "struct Sided",
                                        {internal::optional_text_field(walk, "client", sided.client),
                                         internal::optional_text_field(walk, "server", sided.server)});
    walk.pop();
    if (!status) return std::unexpected(std::move(status).error());
    out.insert_or_assign(std::string(m.key), std::move(sided));
  }
  return out;
}

}  // namespace varu::game
