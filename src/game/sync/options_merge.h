// Moving the shared `options.txt` values between the store and an
// instance's file: writing them in before a game, finding what the game
// changed after it, and collecting every value of an instance when sync
// starts from it. A key takes part when it syncs (`is_synced_option`) and
// the `Groups` member of its category is on. Values are compared loosely
// (numbers by value, the language key `lang` without regard to case) and a
// shared value never replaces one of another kind. Nothing here can fail.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game/sync/options_file.h"
#include "game/sync/sync_status.h"
#include "game/sync/sync_store.h"

namespace varu::game::sync {

// Byte-equal; for `lang` also equal when trimmed and ASCII-lowercased;
// otherwise equal as decimal numbers within 2^-52 of the larger magnitude
// (at least 1).
bool option_values_equal(std::string_view key, std::string_view a, std::string_view b);
// Stores the value (normalised) in the key's shared map for the format.
void store_option(SyncedOptions& options, std::string_view key, KeybindFormat format, std::string_view value);

// Writes the shared values into the file: plain options, then the keybinds
// of the file's format, each in key order. Gives every value written (also
// those the file already held).
OptionMap apply_synced_options(OptionsFile& file, const SyncedOptions& options, KeybindFormat format,
                               const SyncGroups& groups);
// The values the game changed, against what the store wrote (`snapshot`):
// (key, value) in key order. A value the store never wrote is learned only
// when the store doesn't hold the key.
std::vector<std::pair<std::string, std::string>> changed_options(const OptionsFile& file, const OptionMap& snapshot,
                                                                 const SyncedOptions& options, KeybindFormat format,
                                                                 const SyncGroups& groups);
// Every synced value of the file, whatever the groups say.
SyncedOptions collect_options(const OptionsFile& file, KeybindFormat format);

}  // namespace varu::game::sync
