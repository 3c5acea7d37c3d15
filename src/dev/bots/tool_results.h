// What a bot test reads of its bots' Steward tool results: whether a call
// went wrong and in which words (a client mod that lacks the tool is told
// to update), the line that says why a test failed, whether a "runs passed"
// count shows a failure, and a movement behavior's account in one line.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::dev {

// The error text of one tool call: the call's `error_text`, or the text of a
// result whose "isError" is true, each through `missing_tool_text`; none for
// any other result.
std::optional<std::string> tool_error_text(const core::Result<nlohmann::ordered_json>& outcome);

// A text that tells of a missing tool ("unknown tool", "method not found",
// "no tool", any case) shortened to 300 bytes and followed by " (this
// Steward doesn't have the tool: update its client mod)"; any other text
// shortened to 4000 bytes.
std::string missing_tool_text(std::string_view text);

// The first line with "✗", else the first with "FAIL", else the first line;
// trimmed and shortened to 200 bytes.
std::string failure_line(std::string_view text);

// True when the text's first "{n}/{m} runs passed" has two numbers written
// differently.
bool runs_failed(std::string_view text);

// "walked {} blocks", then ", {} waypoints" and ", skipped {}", ", stuck {}",
// ", teleports {}" when the movement's JSON result has them; none unless the
// text is a JSON object with a numeric "distance".
std::optional<std::string> movement_note(std::string_view text);

}  // namespace varu::dev
