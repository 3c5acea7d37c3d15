/*
 * Describes the record's JSON fields once and uses that list both to write and to read it, so the
 * two directions can't drift apart. The file writer builds its text from the same list, and errors
 * of both directions carry the context "host.json".
 */
#include "dev/host/host_info.h"

#include <nlohmann/json.hpp>

#include "core/json/document.h"
#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/json/writer.h"
#include "core/util/fs.h"

namespace varu::dev {

namespace {

namespace json = core::json;
namespace rows = core::json::rows;

// Self is deduced as const HostInfo for writing and as plain HostInfo for reading, where the list
// fills `info` itself.
template <class Self>
json::FieldsFor<Self> host_info_fields(Self& info) {
  return {
      rows::required("url", info.url),
      rows::field("token", info.token, rows::Omit::Default),
      rows::required("pid", info.pid),
      rows::required("protocol", info.protocol),
      rows::required("version", info.version),
      rows::required("startedAt", info.started_at),
      rows::required("exe", info.exe),
  };
}

}  // namespace

nlohmann::ordered_json write_host_info(const HostInfo& info) { return host_info_fields(info).write(); }

core::Result<std::string> host_info_file_text(const HostInfo& info) {
  return core::json::write_pretty(write_host_info(info), "host.json");
}

core::Result<HostInfo> parse_host_info(std::string_view text) {
  return core::json::read_document(text, "host.json", [](const core::json::Value& v) -> core::json::Read<HostInfo> {
    HostInfo info;
    VARU_TRY_VOID(host_info_fields(info).read(v, {.name = "HostInfo", .positional = false}));
    return info;
  });
}

std::filesystem::path host_info_path(const std::filesystem::path& dev_home) { return dev_home / "host.json"; }

core::Status write_host_info_file(const std::filesystem::path& dev_home, const HostInfo& info) {
  // A failed text returns from inside the argument list, before write_private_file is called, so
  // an existing file is left alone.
  return core::write_private_file(host_info_path(dev_home), VARU_TRY(host_info_file_text(info)));
}

}  // namespace varu::dev
