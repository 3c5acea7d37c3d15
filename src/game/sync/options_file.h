// The game's `options.txt` as the settings sync sees it: one `key:value`
// line per setting, split at the first ":". The file is held as lines with
// its line-ending style so that an untouched file renders back byte for
// byte; the rules here say which keys never sync, which option category
// (one `Groups` member each) a key belongs to, what kind of value a line
// holds and which keybind format an instance uses. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/sync/sync_store.h"

namespace varu::game::sync {

struct OptionsFile {
  std::vector<std::string> lines;  // without their line endings
  bool crlf = false;               // the text held at least one "\r\n"
  bool final_newline = false;      // the text ended with a line feed
  bool changed = false;            // a line was changed or added
};

// In the order of the `Groups` members.
enum class OptionCategory { Video, Controls, Audio, Accessibility, Chat, Other };
enum class OptionValueKind { Bool, Number, String, List, Other };

// Empty text: no lines, `final_newline` set. Otherwise the lines between
// line feeds, each without one trailing carriage return.
OptionsFile parse_options_file(std::string_view text);
// The lines joined with "\r\n" (`crlf`) or "\n", and one more ending after
// the last line when there is a line and `final_newline` or `changed`.
std::string render_options_file(const OptionsFile& file);

// False for the keys that never sync (the empty key, `version`,
// `lastServer`, `fullscreen`, `resourcePacks`, `overrideWidth`,
// `overrideHeight`, `startedCleanly`, `onboardAccessibility`,
// `incompatibleResourcePacks`).
bool is_synced_option(std::string_view key);
OptionCategory option_category_of(std::string_view key);
OptionValueKind option_value_kind(std::string_view value);
// Decided by the first line whose key begins with "key_": a whole number
// (signed 64-bit) is `Legacy`, anything else `Modern`; none without such a
// line.
std::optional<KeybindFormat> keybind_format(const std::vector<std::string>& lines);
// True for game versions before the named keybinds (snapshots before 17w43a,
// releases 1.0 to 1.12, and older forms).
bool uses_legacy_keybinds(std::string_view version);

// A decimal floating-point number (optional sign; digits with an optional
// fraction, at least one digit; an optional exponent) with a finite value.
// A value too small for a double reads as zero, as a parse to the nearest
// double gives; one too large doesn't read (nor do "inf" and "nan").
std::optional<double> decimal_f64(std::string_view text);

// The last line of the key "version" holds a whole number (signed 64-bit).
bool has_data_version(const OptionsFile& file);
// Puts "version:{n}" before the first line.
void insert_data_version(OptionsFile& file, std::int64_t version);
// Rewrites every line of the key whose value differs; appends "key:value"
// when no line has the key.
void set_option(OptionsFile& file, std::string_view key, std::string_view value);
// Key -> the value of its last line, for every line that holds a ":".
OptionMap option_map(const OptionsFile& file);
// The value of the key's last line.
std::optional<std::string_view> option_value(const OptionsFile& file, std::string_view key);

}  // namespace varu::game::sync
