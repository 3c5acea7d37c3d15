/*
 * Registers the whole content command group in one table. One command, the Boost overlap list, is
 * defined here; the others come from the adders of the neighbouring files, each of which puts its
 * own names in the table.
 */
#include "app/commands/content/content_commands.h"

#include <nlohmann/json.hpp>

#include "app/commands/command_call.h"
#include "app/commands/command_result.h"
#include "app/commands/content/content_add_files_command.h"
#include "app/commands/content/content_check_command.h"
#include "app/commands/content/content_folder_commands.h"
#include "app/commands/content/content_health_command.h"
#include "app/commands/content/content_install_command.h"
#include "app/commands/content/content_security_command.h"
#include "app/commands/content/content_update_command.h"
#include "app/commands/dispatcher.h"
#include "app/commands/content/modrinth_page_commands.h"
#include "app/commands/content/retarget_commands.h"
#include "content/pack/boost_overlaps.h"

namespace varu::app {

namespace {

// Needs no arguments and no managed state, so the call is left unnamed. answer_json wraps the
// value directly, as there is no error result to pass on.
CommandOutput content_boost_overlaps_command(CommandCall&) { return answer_json(content::content_boost_overlaps()); }

}  // namespace

// A new content command file is reachable through this group only once its adder is called here.
void register_content_commands(CommandTable& table) {
  table.add("content_boost_overlaps", RunMode::Direct, content_boost_overlaps_command);
  add_content_folder_commands(table);
  add_content_add_files_command(table);
  add_content_health_command(table);
  add_content_check_command(table);
  add_content_install_commands(table);
  add_modrinth_page_commands(table);
  add_retarget_commands(table);
  add_content_update_commands(table);
  add_content_security_command(table);
}

}  // namespace varu::app
