// A feedback report: the text as the user wrote it made clean and checked
// (white space trimmed, control characters other than tab and line feed
// dropped, 1 to 5000 characters), the body posted to the service's
// "/feedback" call and the id the service answers.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/sys.h"
#include "online/feedback/log_attachments.h"
#include "online/service_api.h"

namespace varu::online {

inline constexpr std::size_t kFeedbackMaxChars = 5000;

// Trimmed, then every control character but tab and line feed dropped.
std::string clean_feedback_text(std::string_view text);
// The cleaned text, or `feedback_empty` / `feedback_too_long` (param `max`),
// counting Unicode scalar values.
core::Result<std::string> checked_feedback_text(std::string_view text);

struct FeedbackInstance {
  std::string minecraft;
  std::string loader;  // "vanilla", "fabric", ...
  std::optional<std::string> loader_version;
};

struct FeedbackReport {
  std::string kind;  // "bug" or "idea"
  std::string text;  // checked
  std::string install_id;
  core::SystemSummary system;
  std::optional<FeedbackInstance> instance;
  std::vector<LogAttachment> logs;
};

// kind, text, installId, launcherVersion, os, osVersion (when known),
// language, instance (when given), logs (when any).
nlohmann::ordered_json feedback_report_body(const FeedbackReport& report);

// POSTs the report and answers the service's id of it. Without a service
// base `feedback_unavailable`; refusals as the client maps them; an answer
// without exactly one string `id` is `json` naming the URL.
core::Result<std::string> send_feedback_report(const ServiceApiClient* api, const FeedbackReport& report);

}  // namespace varu::online
