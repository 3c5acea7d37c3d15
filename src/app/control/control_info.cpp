/*
 * Stores the control information as a JSON file and reads it back. One field table drives both
 * directions, so the written and the read form stay in step. Removal first reads the file to see
 * which process it belongs to.
 */
#include "app/control/control_info.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <system_error>

#include "core/json/record.h"
#include "core/json/record_fields.h"
#include "core/util/fs.h"

namespace varu::app {

namespace {

namespace json = core::json;
namespace rows = core::json::rows;

// Self is const when writing and mutable when reading, which lets both share these rows. They
// refer to the members of info, so info has to outlive the table.
template <class Self>
json::FieldsFor<Self> control_info_fields(Self& info) {
  return {
      rows::required("url", info.url),
      // Null reads as no token; none is left out.
      rows::custom(
          "token", info.token,
          [](const json::Value& v, std::string& out) -> json::ReadStatus {
            auto token = json::read_as<std::optional<std::string>>(v);
            if (!token) return json::fail(std::move(token).error());
            out = token->value_or("");
            return {};
          },
          [](json::ordered_json& o, const std::string& token) {
            if (!token.empty()) o["token"] = token;
          }),
      rows::required("pid", info.pid),
      rows::required("version", info.version),
      rows::required("startedAt", info.started_at),
  };
}

}  // namespace

std::string control_info_text(const ControlInfo& info) {
  // The replace handler substitutes invalid UTF-8, where the default one would make dump throw.
  return control_info_fields(info).write().dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

core::Result<ControlInfo> read_control_info(std::string_view text) {
  return json::read_document(text, "app.json", [](const json::Value& v) -> json::Read<ControlInfo> {
    ControlInfo info;
    VARU_TRY_VOID(control_info_fields(info).read(v, {.name = "ControlInfo", .positional = false}));
    return info;
  });
}

core::Status control_info_write(const std::filesystem::path& path, const ControlInfo& info) {
  // The text can contain the token, hence the private file.
  return core::write_private_file(path, control_info_text(info));
}

void control_info_remove(const std::filesystem::path& path) {
  auto text = core::read_whole_file(path);
  if (!text) return;
  auto info = read_control_info(*text);
  // Only the process named in the file may remove it: if it holds pid 300 and this is process 200,
  // it stays. A damaged file stays as well.
  if (!info || info->pid != static_cast<std::uint32_t>(::getpid())) return;
  std::error_code ec;
  // With an error code passed, a failed removal is ignored rather than thrown.
  std::filesystem::remove(path, ec);
}

}  // namespace varu::app
