#include "online/share_links/log_paste.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

#include "core/json/document.h"
#include "core/json/record.h"
#include "game/instance/log_files.h"
#include "online/service_api.h"
#include "online/share_links/log_redaction.h"

namespace varu::online {

namespace {

// Up to 10 MiB go up: more time than a service call's usual limit.
constexpr auto kUploadLimit = std::chrono::seconds(120);

struct Pasted {
  bool success = false;
  std::optional<std::string> url;
  std::optional<std::string> error;
};

core::json::Read<Pasted> read_pasted(const core::json::Value& v) {
  Pasted p;
  VARU_TRY_VOID(core::json::read_record(v, {.name = "Pasted", .positional = false},
                                        {core::json::required("success", p.success), core::json::field("url", p.url),
                                         core::json::field("error", p.error)}));
  return p;
}

}  // namespace

core::Result<std::string> log_share(const core::HttpClient& client, const core::Endpoints& endpoints,
                                    const core::Paths& paths, std::string_view instance_id, std::string_view file) {
  const auto path = VARU_TRY(game::log_files::log_file_path(paths, instance_id, file));
  const std::string text =
      VARU_TRY(game::log_files::read_log_tail(path, {.keep = kLogShareReadBytes, .marker = false}));
  const std::string redacted = redact_log_text(text, user_redaction_list());
  const nlohmann::ordered_json upload{{"content", log_tail_for_share(redacted)}, {"source", "Varu Launcher"}};

  const std::string url = endpoints.url(core::Endpoint::LogPaste, "/1/log");
  const auto answer = VARU_TRY(
      service_send(client, {.method = "POST",
                            .url = url,
                            .body = upload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                            .limit = kUploadLimit}));
  if (answer.status < 200 || answer.status > 299) return core::fail(core::CoreError::network(url, answer.status));
  const Pasted pasted = VARU_TRY(core::json::read_document(answer.body, url, read_pasted));
  if (pasted.success && pasted.url) return *pasted.url;
  const std::string_view name = core::endpoint_info(core::Endpoint::LogPaste).label;
  return core::fail(core::CoreError::area("share_failed", fmt::format("{} didn't take the log.", name),
                                          {{"service", std::string(name)}}, pasted.error));
}

}  // namespace varu::online
