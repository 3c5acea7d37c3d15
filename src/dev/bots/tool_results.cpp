/*
 * Turns what tools answer into short texts and verdicts for bot runs. A call's outcome goes
 * through tool_error_text, which passes each failure on to missing_tool_text for shortening and,
 * if the tool seems absent, a hint. The other functions read plain result text by themselves: the
 * line that best tells a failure, whether repeated runs all passed, and a note on a walk.
 */
#include "dev/bots/tool_results.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>

#include "base/ascii.h"
#include "core/json/document.h"
#include "core/util/split.h"
#include "core/util/utf8.h"
#include "dev/bots/bot_texts.h"
#include "dev/clients/steward_sessions.h"

namespace varu::dev {

std::string missing_tool_text(std::string_view text) {
  const std::string lower = base::lower_ascii(text);
  // The search ignores case, but the reply quotes the text as it came. Only that quote is
  // shortened, so the hint is never cut off.
  for (std::string_view marker : {"unknown tool", "method not found", "no tool"}) {
    if (lower.find(marker) != std::string::npos) {
      return fmt::format("{} (this Steward doesn't have the tool: update its client mod)",
                         shorten_text(text, kDetailLimit));
    }
  }
  return shorten_text(text, kToolTextLimit);
}

std::optional<std::string> tool_error_text(const core::Result<nlohmann::ordered_json>& outcome) {
  if (!outcome) return missing_tool_text(error_text(outcome.error()));
  const auto& result = *outcome;
  if (!result.is_object()) return std::nullopt;
  auto it = result.find("isError");
  // Only a boolean true marks an error; a missing flag or the string "true" counts as success.
  if (it == result.end() || !it->is_boolean() || !it->get<bool>()) return std::nullopt;
  return missing_tool_text(tool_result_text(result));
}

std::string failure_line(std::string_view text) {
  if (text.empty()) return {};
  const auto lines = core::split_lines(text);
  std::string_view chosen = lines.front();
  bool found = false;
  for (std::string_view marker : {"✗", "FAIL"}) {
    for (std::string_view line : lines) {
      if (line.find(marker) != std::string_view::npos) {
        chosen = line;
        found = true;
        break;
      }
    }
    if (found) break;
  }
  return shorten_text(core::trim_unicode(chosen), kFailureLineLimit);
}

bool runs_failed(std::string_view text) {
  // Never destroyed: a behavior cut at a run's end may still be judged on
  // the blocking pool while the process exits.
  static const re2::RE2& pattern = *new re2::RE2(R"((\d+)/(\d+) runs passed)");
  // The counts stay text, so long digit runs can't overflow: "2/3 runs passed" is a failure, "3/3
  // runs passed" isn't.
  std::string passed;
  std::string all;
  if (!re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern, &passed, &all)) return false;
  return passed != all;
}

std::optional<std::string> movement_note(std::string_view text) {
  auto doc = core::json::Document::parse(core::trim_unicode(text));
  if (!doc || !doc->root().is_object()) return std::nullopt;
  const core::json::Value root = doc->root();
  auto distance = root.find("distance");
  if (!distance || !distance->is_number()) return std::nullopt;
  // A whole number of zero or more, as written.
  const auto count = [&root](std::string_view key) -> std::optional<std::uint64_t> {
    auto v = root.find(key);
    if (!v || v->kind() != core::json::Kind::Integer) return std::nullopt;
    auto n = v->uint(UINT64_MAX, "u64");
    return n ? std::optional<std::uint64_t>(*n) : std::nullopt;
  };
  std::string note = fmt::format("walked {} blocks", display_number(*distance->f64()));
  if (auto n = count("waypoints_reached")) {
    note += fmt::format(", {} waypoints", *n);
  } else if (auto r = count("reached")) {
    note += fmt::format(", {} waypoints", *r);
  }
  // Zero counts are dropped here, though not for waypoints: reached 3, skipped 0 and stuck 2 end
  // the note with ", 3 waypoints, 2 stuck".
  for (std::string_view key : {"skipped", "stuck", "teleports"}) {
    if (auto n = count(key); n && *n != 0) note += fmt::format(", {} {}", key, *n);
  }
  return note;
}

}  // namespace varu::dev
