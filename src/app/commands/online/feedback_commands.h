// The feedback group: `feedback_send` (argument `report`, a
// `FeedbackDraft`: posts a bug report or an idea, with the instance's facts
// and the logs asked for, and answers {"id"}); `polls_list` (argument
// `lang`: the maker's open and closed polls for this installation, each
// with `id`, `key`, `title`, `description` when there is one, `status` and
// `voted`); `poll_vote` (`pollId`, `voted`: vote or withdraw) and
// `demand_vote` (`key`: vote by the poll's key).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace varu::app {

class CommandTable;

struct FeedbackDraft {
  std::string kind;  // "bug" or "idea"
  std::string text;
  std::optional<std::string> instance_id;
  bool launcher_log = false;
  bool instance_log = false;
  bool instance_info = false;
};

// The `feedback_send` answer: the id the service gave the report.
nlohmann::ordered_json feedback_send_json(const std::string& id);

void add_feedback_commands(CommandTable& table);

}  // namespace varu::app
