#include "app/commands/online/presence_commands.h"

#include "app/commands/dispatcher.h"
#include "app/play/online_state.h"
#include "online/presence/input.h"

namespace varu::app {

void add_presence_commands(CommandTable& table) {
  table.add("presence_page", RunMode::Task, [](CommandCall& call) -> CommandOutput {
    auto page = VARU_TRY(call.arg<std::string>("page"));
    if (auto online = call.app().state().try_get<Online>())
      online::presence_set_page(online->presence.get(), online::parse_presence_page(page));
    return answer_null();
  });
}

}  // namespace varu::app
