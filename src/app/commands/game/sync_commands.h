// The settings sync commands: `sync_status` (the store's state),
// `sync_start` (turn sync on from an empty store, or from one instance's
// settings: argument `instanceId`) and `sync_update` (argument `patch`: turn
// sync on or off, change the shared categories and option groups). Each
// answers the store's status after its work.
#pragma once

#include <optional>

#include "core/json/record.h"

namespace varu::app {

class CommandTable;

struct SyncCategoriesPatch {
  std::optional<bool> options, servers, command_history, hotbars;
};
struct SyncGroupsPatch {
  std::optional<bool> video, controls, audio, accessibility, chat, other;
};
// Absent and null members leave their setting as it is. Each record may
// also come as an array of its members in order.
struct SyncPatch {
  std::optional<bool> enabled;
  std::optional<SyncCategoriesPatch> categories;
  std::optional<SyncGroupsPatch> groups;
};

core::json::Read<SyncPatch> read_sync_patch(const core::json::Value& v);

void add_sync_commands(CommandTable& table);

}  // namespace varu::app
