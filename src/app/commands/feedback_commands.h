// The poll command: `polls_list` (argument `lang`) answers the maker's open
// and closed polls for this installation, each with `id`, `key`, `title`,
// `description` (when there is one), `status` and `voted`.
#pragma once

namespace varu::app {

class CommandTable;

void register_feedback_commands(CommandTable& table);

}  // namespace varu::app
