// content_add_files {instanceId, paths}, a row of the content group: the
// files the user picked or dropped, each copied into the content folder its
// name and layout say, in the given order under the instance's content lock;
// answers {added: [{file, kind, replaced}], skipped: [{name, reason}]}. A
// file that can't be added is a `skipped` entry, never a failed call. The
// new files are then linked to Modrinth for at most 4 seconds: a slower or
// failed lookup is only logged and left to a later identification.
#pragma once

#include <chrono>

namespace varu::app {

class CommandTable;

// How long the answer waits for the added files' identification.
inline constexpr std::chrono::seconds kAddIdentifyLimit{4};

void add_content_add_files_command(CommandTable& table);

}  // namespace varu::app
