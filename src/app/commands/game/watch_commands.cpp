/*
 * Passes an instance id from the front end to the shared `game::InstanceWatchers` and answers
 * null.
 */
#include "app/commands/game/watch_commands.h"

#include "app/commands/command_call.h"
#include "app/commands/command_params.h"
#include "app/commands/dispatcher.h"
#include "game/instance/instance_watchers.h"

namespace varu::app {

namespace {

CommandOutput instance_watch_command(CommandCall& call, const InstanceArgs& args) {
  auto id = args.instance_id;
  auto watchers = VARU_TRY(call.state<game::InstanceWatchers>());
  // The id isn't checked here, so one without an instance is accepted too.
  watchers->watch(id);
  return answer_null();
}

CommandOutput instance_unwatch_command(CommandCall& call, const InstanceArgs& args) {
  auto id = args.instance_id;
  auto watchers = VARU_TRY(call.state<game::InstanceWatchers>());
  // Watches are counted per id: after two watches, one unwatch leaves the instance watched.
  watchers->unwatch(id);
  return answer_null();
}

}  // namespace

void add_watch_commands(CommandTable& table) {
  table.add("instance_watch", RunMode::Direct, kInstanceParams, instance_watch_command);
  table.add("instance_unwatch", RunMode::Direct, kInstanceParams, instance_unwatch_command);
}

}  // namespace varu::app
