#include "app/commands/game/watch_commands.h"

#include "app/commands/command_call.h"
#include "app/commands/dispatcher.h"
#include "game/instance/instance_watchers.h"

namespace varu::app {

void add_watch_commands(CommandTable& table) {
  table.add("instance_watch", RunMode::Direct, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto watchers = VARU_TRY(call.state<game::InstanceWatchers>());
    watchers->watch(id);
    return answer_null();
  });
  table.add("instance_unwatch", RunMode::Direct, [](CommandCall& call) -> CommandOutput {
    auto id = VARU_TRY(call.arg<std::string>("instanceId"));
    auto watchers = VARU_TRY(call.state<game::InstanceWatchers>());
    watchers->unwatch(id);
    return answer_null();
  });
}

}  // namespace varu::app
