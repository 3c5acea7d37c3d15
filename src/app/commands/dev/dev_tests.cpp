/*
 * Registers the rows of group "dev_tests" as forwarded commands.
 */
#include "app/commands/dev/dev_tests.h"

#include "app/commands/dev/dev_commands.h"

namespace varu::app {

void add_dev_test_commands(CommandTable& table) { add_forwarded_commands(table, "dev_tests"); }

}  // namespace varu::app
