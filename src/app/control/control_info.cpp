#include "app/control/control_info.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <system_error>

#include "core/json/record.h"
#include "core/util/fs.h"

namespace varu::app {

std::string control_info_text(const ControlInfo& info) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["url"] = info.url;
  if (!info.token.empty()) j["token"] = info.token;
  j["pid"] = info.pid;
  j["version"] = info.version;
  j["startedAt"] = info.started_at;
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

core::Result<ControlInfo> read_control_info(std::string_view text) {
  namespace json = core::json;
  return json::read_document(text, "app.json", [](const json::Value& v) -> json::Read<ControlInfo> {
    ControlInfo info;
    std::optional<std::string> token;
    VARU_TRY_VOID(json::read_record(v, {.name = "ControlInfo", .positional = false},
                                    {
                                        json::required("url", info.url),
                                        json::field("token", token),
                                        json::required("pid", info.pid),
                                        json::required("version", info.version),
                                        json::required("startedAt", info.started_at),
                                    }));
    info.token = token.value_or("");
    return info;
  });
}

core::Status control_info_write(const std::filesystem::path& path, const ControlInfo& info) {
  return core::write_private_file(path, control_info_text(info));
}

void control_info_remove(const std::filesystem::path& path) {
  auto text = core::read_whole_file(path);
  if (!text) return;
  auto info = read_control_info(*text);
  if (!info || info->pid != static_cast<std::uint32_t>(::getpid())) return;
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace varu::app
