/*
 * Builds the command table on the first call, one group after another, and gives every caller that
 * same constant table.
 */
#include "app/commands/command_table.h"

#include "app/commands/accounts/account_commands.h"
#include "app/commands/app/app_commands.h"
#include "app/commands/content/content_commands.h"
#include "app/commands/dev/dev_commands.h"
#include "app/commands/game/game_commands.h"
#include "app/commands/modpacks/modpack_commands.h"
#include "app/commands/online/online_commands.h"

namespace varu::app {

const CommandTable& command_table() {
  // A local static is initialised once even when threads race; filling it inside the lambda lets
  // the finished table be const.
  static const CommandTable table = [] {
    CommandTable t;
    register_app_commands(t);
    register_account_commands(t);
    register_game_commands(t);
    register_content_commands(t);
    register_modpack_commands(t);
    register_online_commands(t);
    register_dev_commands(t);
    return t;
  }();
  return table;
}

}  // namespace varu::app
