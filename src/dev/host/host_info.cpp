#include "dev/host/host_info.h"

#include <nlohmann/json.hpp>

#include "core/json/document.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/util/fs.h"

namespace varu::dev {

nlohmann::ordered_json write_host_info(const HostInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["url"] = info.url;
  if (!info.token.empty()) out["token"] = info.token;
  out["pid"] = info.pid;
  out["protocol"] = info.protocol;
  out["version"] = info.version;
  out["startedAt"] = info.started_at;
  out["exe"] = info.exe;
  return out;
}

namespace {

core::json::ReadStatus read_host_info(const core::json::Value& v, HostInfo& info) {
  namespace json = core::json;
  return json::read_record(v, {.name = "HostInfo", .positional = false},
                           {
                               json::required("url", info.url),
                               json::field("token", info.token),
                               json::required("pid", info.pid),
                               json::required("protocol", info.protocol),
                               json::required("version", info.version),
                               json::required("startedAt", info.started_at),
                               json::required("exe", info.exe),
                           });
}

}  // namespace

core::Result<std::string> host_info_file_text(const HostInfo& info) {
  return core::json::write_pretty(write_host_info(info), "host.json");
}

core::Result<HostInfo> parse_host_info(std::string_view text) {
  return core::json::read_document(text, "host.json", [](const core::json::Value& v) -> core::json::Read<HostInfo> {
    HostInfo info;
    VARU_TRY_VOID(read_host_info(v, info));
    return info;
  });
}

std::filesystem::path host_info_path(const std::filesystem::path& dev_home) { return dev_home / "host.json"; }

core::Status write_host_info_file(const std::filesystem::path& dev_home, const HostInfo& info) {
  return core::write_private_file(host_info_path(dev_home), VARU_TRY(host_info_file_text(info)));
}

}  // namespace varu::dev
