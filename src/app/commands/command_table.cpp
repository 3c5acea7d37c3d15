#include "app/commands/command_table.h"

#include "app/commands/account_commands.h"
#include "app/commands/app_commands.h"
#include "app/commands/boost_commands.h"
#include "app/commands/content_commands.h"
#include "app/commands/dev_clients.h"
#include "app/commands/discover_commands.h"
#include "app/commands/feedback_commands.h"
#include "app/commands/game_commands.h"
#include "app/commands/language_commands.h"
#include "app/commands/modpacks/modpack_commands.h"
#include "app/commands/online_commands.h"
#include "app/commands/presence_commands.h"
#include "app/commands/screenshot_commands.h"
#include "app/commands/server_commands.h"
#include "app/commands/skin_commands.h"
#include "app/commands/storage.h"
#include "app/commands/sync_commands.h"
#include "app/commands/tray_menu.h"
#include "app/commands/watch_commands.h"
#include "app/commands/worlds.h"

namespace varu::app {

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_tray_commands(t);
    register_app_commands(t);
    register_account_commands(t);
    register_skin_commands(t);
    register_game_commands(t);
    register_screenshot_commands(t);
    register_world_commands(t);
    register_storage_commands(t);
    register_watch_commands(t);
    register_boost_commands(t);
    register_presence_commands(t);
    register_feedback_commands(t);
    register_discover_commands(t);
    register_server_commands(t);
    register_language_commands(t);
    register_content_commands(t);
    register_modpack_commands(t);
    register_online_commands(t);
    register_sync_commands(t);
    register_dev_client_commands(t);
    return t;
  }();
  return table;
}

}  // namespace varu::app
