/*
 * Turns what a user typed into a checked text, and a filled report into a JSON body that is posted
 * to the feedback service. The two halves meet only through the report's text:
 * feedback_report_body copies it as it stands, so checked_feedback_text has to run before the
 * report is filled. Failures travel back as core::Result values, from the text check through to
 * reading the service's answer.
 */
#include "online/feedback/report.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/json/record.h"
#include "core/util/utf8.h"
#include "online/feedback/client.h"

namespace varu::online {

namespace {

// Tab and line feed are control characters too, so they are let through before the general test. A
// carriage return is not: "a\r\nb" ends up as "a\nb".
bool dropped_control(char32_t c) {
  if (c == U'\t' || c == U'\n') return false;
  return core::unicode_control(c);
}

// Counts decoding steps rather than bytes: "é" takes two bytes but adds one to n.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) pos += core::utf8_decode_at(text, pos).length;
  return n;
}

}  // namespace

std::string clean_feedback_text(std::string_view text) {
  const std::string_view trimmed = core::trim_unicode(text);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const core::Utf8Step step = core::utf8_decode_at(trimmed, pos);
    if (!step.ok || !dropped_control(step.code_point)) out.append(trimmed.substr(pos, step.length));
    pos += step.length;
  }
  return out;
}

core::Result<std::string> checked_feedback_text(std::string_view text) {
  // Both checks look at the cleaned text, so input of nothing but white space fails as empty, and
  // trimmed or dropped characters don't count towards the limit. Exactly 5000 characters still
  // pass.
  std::string cleaned = clean_feedback_text(text);
  if (cleaned.empty()) return core::fail(core::CoreError::area("feedback_empty", "Write a few words first."));
  if (scalar_count(cleaned) > kFeedbackMaxChars) {
    return core::fail(core::CoreError::area("feedback_too_long",
                                            fmt::format("Keep it under {} characters.", kFeedbackMaxChars),
                                            {{"max", static_cast<std::int64_t>(kFeedbackMaxChars)}}));
  }
  return cleaned;
}

nlohmann::ordered_json feedback_report_body(const FeedbackReport& r) {
  nlohmann::ordered_json body{{"kind", r.kind},
                              {"text", r.text},
                              {"installId", r.install_id},
                              {"launcherVersion", r.system.launcher_version},
                              {"os", r.system.os}};
  // An unknown optional value leaves its key out of the body instead of sending null; the same
  // goes for the instance, its loader version and the logs.
  if (r.system.os_version) body["osVersion"] = *r.system.os_version;
  body["language"] = r.system.language;
  if (r.instance) {
    nlohmann::ordered_json instance{{"minecraft", r.instance->minecraft}, {"loader", r.instance->loader}};
    if (r.instance->loader_version) instance["loaderVersion"] = *r.instance->loader_version;
    body["instance"] = std::move(instance);
  }
  if (!r.logs.empty()) {
    nlohmann::ordered_json logs = nlohmann::ordered_json::array();
    for (const auto& log : r.logs) logs.push_back({{"name", log.name}, {"content", log.content}});
    body["logs"] = std::move(logs);
  }
  return body;
}

core::Result<std::string> send_feedback_report(const ServiceApiClient* api, const FeedbackReport& report) {
  // A failure to get the URL returns here, before api->client is touched or the body is built.
  const std::string url = VARU_TRY(feedback_url(api, "/feedback"));
  auto answer = VARU_TRY(varu_feedback_post(api->client, {"POST", url, feedback_report_body(report).dump()},
                                            FeedbackCallKind::Report));
  return core::json::read_document(answer.body, url, [](const core::json::Value& v) -> core::json::Read<std::string> {
    std::string id;
    VARU_TRY_VOID(core::json::read_record(v, {.name = "FeedbackCreated", .positional = false},
                                          {core::json::required("id", id)}));
    return id;
  });
}

}  // namespace varu::online
