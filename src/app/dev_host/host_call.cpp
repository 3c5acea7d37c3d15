#include "app/dev_host/host_call.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

#include "core/http_status.h"
#include "core/json/document.h"
#include "core/json/record.h"
#include "core/json/writer.h"

namespace varu::app {

namespace json = core::json;

namespace {

core::CoreError no_answer(const HostHandle& host, const core::HttpFailure& failure) {
  return core::CoreError::area(failure.connect_failed ? "dev_host_unreachable" : "dev_host_lost",
                               "The dev host doesn't answer.", {}, fmt::format("{}: {}", host.info.url, failure.text));
}

core::CoreError answer_cut(std::string detail) {
  return core::CoreError::area("dev_host_lost", "The dev host's answer was cut.", {}, std::move(detail));
}

// The text of `key` in `object` when it is a string.
std::optional<std::string> text_member(const std::optional<json::Value>& object, std::string_view key) {
  if (!object || !object->is_object()) return std::nullopt;
  return json::string_member(*object, key);
}

// The error's params as the host sent them (texts and whole numbers; a key
// given twice keeps its last value), so the page words the error with them.
core::Params error_params(const std::optional<json::Value>& error) {
  core::Params params;
  const auto given = error && error->is_object() ? error->find("params") : std::nullopt;
  if (!given || !given->is_object()) return params;
  auto members = given->members();
  if (!members) return params;
  for (const json::Member m : *members) {
    const json::Value v = m.value();
    std::optional<core::ParamValue> value;
    if (v.is_string()) {
      if (auto text = v.string()) value = std::move(*text);
    } else if (auto number = v.integer<std::int64_t>(); v.is_number() && number) {
      value = *number;
    }
    if (!value) continue;
    std::erase_if(params, [&](const core::Param& p) { return p.name == m.key; });
    params.push_back(core::Param{std::string(m.key), std::move(*value)});
  }
  return params;
}

core::Result<nlohmann::ordered_json> read_answer(std::string_view body) {
  auto doc = json::Document::parse(body);
  if (!doc) return core::fail(answer_cut(doc.error().text()));
  const json::Value root = doc->root();
  const std::optional<json::Value> ok = root.is_object() ? root.find("ok") : std::nullopt;
  if (ok && ok->is_bool() && *ok->boolean()) {
    const auto result = root.find("result");
    if (!result) return nlohmann::ordered_json(nullptr);
    auto value = result->to_json(json::Duplicates::LastWins);
    if (!value) return core::fail(answer_cut(value.error().text()));
    return std::move(*value);
  }
  const std::optional<json::Value> error = root.is_object() ? root.find("error") : std::nullopt;
  return core::fail(core::CoreError::area(text_member(error, "code").value_or("dev_host_error"),
                                          text_member(error, "message").value_or("The dev host failed."),
                                          error_params(error), text_member(error, "detail")));
}

}  // namespace

std::string host_authorization(const dev::HostInfo& info) { return "Bearer " + info.token; }

std::string status_detail(std::uint16_t status) {
  return fmt::format("{} {}", status, core::http_reason_phrase(status).value_or("<unknown status code>"));
}

core::Result<nlohmann::ordered_json> call_host(const HostHandle& host, std::string_view method,
                                               const nlohmann::ordered_json& params) {
  nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
  envelope["method"] = method;
  envelope["params"] = params;
  core::HttpRequest request;
  request.method = "POST";
  request.url = host.info.url + "/api/call";
  request.headers = {{"Authorization", host_authorization(host.info)}, {"Content-Type", "application/json"}};
  request.body = VARU_TRY(json::write_compact(envelope, "dev host call"));

  std::optional<std::uint16_t> status;
  std::string body;
  auto sent = host.http.stream(
      request,
      [&](const core::HttpHead& head) {
        status = head.status;
        return head.status >= 200 && head.status <= 299;
      },
      [&](std::string_view chunk) {
        body.append(chunk);
        return true;
      });
  if (!status) {
    // No status line came: the failure is the transport's.
    if (!sent) return core::fail(no_answer(host, sent.error()));
    return core::fail(answer_cut("the answer had no status"));
  }
  if (*status < 200 || *status > 299) {
    return core::fail(core::CoreError::area("dev_host_refused", "The dev host refused the call.", {},
                                            status_detail(*status)));
  }
  if (!sent) return core::fail(answer_cut(sent.error().text));
  return read_answer(body);
}

}  // namespace varu::app
