/*
 * Registers one command that turns the front end's page name into a page code and hands it to the
 * presence handle of the managed online state.
 */
#include "app/commands/online/presence_commands.h"

#include "app/commands/command_params.h"
#include "app/commands/dispatcher.h"
#include "app/play/online_state.h"
#include "online/presence/input.h"

namespace varu::app {

namespace {

struct PresencePageArgs {
  std::string page;
};
constexpr auto kPresencePageParams =
    core::json::param_list<PresencePageArgs>(core::json::required_param<&PresencePageArgs::page>("page"));

CommandOutput presence_page_command(CommandCall& call, const PresencePageArgs& args) {
  auto page = args.page;
  // The lookup is optional: with no `Online` managed the page is dropped and the command still
  // succeeds.
  if (auto online = call.app().state().try_get<Online>())
    online::presence_set_page(online->presence.get(), online::parse_presence_page(page));
  return answer_null();
}

}  // namespace

void add_presence_commands(CommandTable& table) {
  table.add("presence_page", RunMode::Task, kPresencePageParams, presence_page_command);
}

}  // namespace varu::app
