// `instance_watch` and `instance_unwatch`: the front end's calls on the
// application's `game::InstanceWatchers` (managed as "watchers").
#pragma once

namespace varu::app {

class CommandTable;

void add_watch_commands(CommandTable& table);

}  // namespace varu::app
