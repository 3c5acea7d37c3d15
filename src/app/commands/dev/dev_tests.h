// The bot-test commands of the dev bench: the scenarios and past runs, a
// run's status and report, starting and cancelling a run. All of them are
// forwarded to the dev host (the rows of group "dev_tests").
#pragma once

namespace varu::app {

class CommandTable;

void add_dev_test_commands(CommandTable& table);

}  // namespace varu::app
