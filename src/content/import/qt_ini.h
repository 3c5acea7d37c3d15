// A reader for the INI files of the Qt settings class, as the MultiMC family
// of launchers writes them (the launcher's own .cfg and each instance.cfg):
// the general section only, Qt's quotes, escapes and comma lists; Qt's typed
// "@" values are not read. It never writes and never fails.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace varu::content::qt_ini {

// Key to decoded value, both UTF-8; keys compared exactly.
using Settings = std::map<std::string, std::string, std::less<>>;
// Says whether a key is stored.
using KeyFilter = std::function<bool(std::string_view key)>;

// The general section's keys (those before any header count) with their
// decoded values; a later line replaces an earlier one, and lines that don't
// fit are skipped. Reading the file is the caller's work.
Settings parse(std::string_view text, const KeyFilter& keep);

// One raw value decoded; none for a value that begins with "@".
std::optional<std::string> decode_value(std::string_view raw);

// True only for a stored value of "true" in any letter case.
bool ini_flag(const Settings& settings, std::string_view key);
// The stored value, trimmed, as an unsigned decimal with an optional "+".
std::optional<std::uint64_t> ini_u64(const Settings& settings, std::string_view key);
// The stored value when it is not empty (an empty value counts as absent).
std::optional<std::string> ini_text(const Settings& settings, std::string_view key);

}  // namespace varu::content::qt_ini
