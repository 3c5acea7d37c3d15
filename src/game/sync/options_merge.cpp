/*
 * Moves option values between the shared store and one instance's file. apply_synced_options
 * writes stored values through value_to_write and set_option and returns what it wrote;
 * changed_options later compares the file with such a snapshot to find what is new. store_option
 * and collect_options go the other way and fill the store. Keybinds live in one map per format,
 * chosen by shared_map, so the two formats never mix.
 */
#include "game/sync/options_merge.h"

#include <algorithm>
#include <cmath>

#include "base/ascii.h"
#include "core/util/utf8.h"

namespace varu::game::sync {

namespace {

bool is_keybind(std::string_view key) { return key.starts_with("key_"); }

// The key's map: plain options, or the keybinds of the format.
template <class Options>
auto& shared_map(Options& options, std::string_view key, KeybindFormat format) {
  // The deduced reference keeps the constness of `options`: store_option gets a map it can write
  // to, changed_options one it can only search.
  if (!is_keybind(key)) return options.options;
  return format == KeybindFormat::Modern ? options.keys.modern : options.keys.legacy;
}

bool group_on(OptionCategory category, const SyncGroups& g) {
  switch (category) {
    case OptionCategory::Video: return g.video;
    case OptionCategory::Controls: return g.controls;
    case OptionCategory::Audio: return g.audio;
    case OptionCategory::Accessibility: return g.accessibility;
    case OptionCategory::Chat: return g.chat;
    case OptionCategory::Other: return g.other;
  }
  // Reached only by a value outside the enumerators, which counts as switched off.
  return false;
}

}  // namespace

bool option_values_equal(std::string_view key, std::string_view a, std::string_view b) {
  // Byte equality comes first so that values that don't read as numbers, such as "inf" or "true",
  // still equal themselves.
  if (a == b) return true;
  // Returns before the number comparison, so "1" and "1.0" differ as languages.
  if (key == "lang") {
    std::string_view ta = core::trim_unicode(a), tb = core::trim_unicode(b);
    return base::equal_ignoring_ascii_case(ta, tb);
  }
  auto x = decimal_f64(core::trim_unicode(a));
  auto y = decimal_f64(core::trim_unicode(b));
  if (!x || !y) return false;
  // The floor of 1 makes the tolerance absolute for small numbers: 0 and 1e-17 are equal, as the
  // limit there is about 2.2e-16. Near 1e308 it grows to about 2.2e292.
  const double scale = std::max({std::fabs(*x), std::fabs(*y), 1.0});
  return std::fabs(*x - *y) <= 0x1p-52 * scale;
}

namespace {

// `lang` trimmed and lowercased; every other key unchanged.
std::string normalize_stored_value(std::string_view key, std::string_view value) {
  if (key == "lang") return base::lower_ascii(core::trim_unicode(value));
  return std::string(value);
}

// The value to write for a stored value given the file's current one; none
// when the kinds differ, and for `lang` in a legacy file that has none.
// `lang` follows the case form of the file's current value.
std::optional<std::string> value_to_write(std::string_view key, std::string_view stored,
                                          std::optional<std::string_view> current, KeybindFormat format) {
  // A file that holds "true" for a key keeps it when the store has "0.5". A key the file lacks has
  // no kind to clash with.
  if (current && option_value_kind(*current) != option_value_kind(stored)) return std::nullopt;
  if (key != "lang") return std::string(stored);
  if (!current) {
    if (format == KeybindFormat::Legacy) return std::nullopt;
    return base::lower_ascii(stored);
  }
  // With "en_US" in the file, a stored "pt_br" is written as "pt_BR". One capital anywhere in the
  // current value is enough to choose this form.
  if (std::ranges::any_of(*current, [](char c) { return base::is_ascii_upper(c); })) {
    // The older games' form, en_US.
    auto underscore = stored.find('_');
    if (underscore == std::string_view::npos) return std::string(stored);
    return base::lower_ascii(stored.substr(0, underscore)) + "_" + base::upper_ascii(stored.substr(underscore + 1));
  }
  return base::lower_ascii(stored);
}

}  // namespace

// Does no check of its own on whether the key syncs; collect_options filters before calling.
void store_option(SyncedOptions& options, std::string_view key, KeybindFormat format, std::string_view value) {
  shared_map(options, key, format).insert_or_assign(std::string(key), normalize_stored_value(key, value));
}

namespace {

bool option_takes_part(std::string_view key, const SyncGroups& groups) {
  return is_synced_option(key) && group_on(option_category_of(key), groups);
}

}  // namespace

OptionMap apply_synced_options(OptionsFile& file, const SyncedOptions& options, KeybindFormat format,
                               const SyncGroups& groups) {
  OptionMap applied;
  const OptionMap& keybinds = format == KeybindFormat::Modern ? options.keys.modern : options.keys.legacy;
  for (const OptionMap* map : {&options.options, &keybinds}) {
    for (const auto& [key, stored] : *map) {
      if (!option_takes_part(key, groups)) continue;
      auto current = option_value(file, key);
      // `v` owns its text, while `current` views into a line of the file that set_option may
      // replace.
      auto v = value_to_write(key, stored, current, format);
      if (!v) continue;
      set_option(file, key, *v);
      // The move has to follow set_option, which still reads the string.
      applied.insert_or_assign(key, std::move(*v));
    }
  }
  return applied;
}

std::vector<std::pair<std::string, std::string>> changed_options(const OptionsFile& file, const OptionMap& snapshot,
                                                                 const SyncedOptions& options, KeybindFormat format,
                                                                 const SyncGroups& groups) {
  std::vector<std::pair<std::string, std::string>> changes;
  for (const auto& [key, current] : option_map(file)) {
    if (!option_takes_part(key, groups)) continue;
    if (auto s = snapshot.find(key); s != snapshot.end()) {
      if (option_values_equal(key, s->second, current)) continue;
      // A value whose kind changed isn't reported, so the store keeps its own.
      if (option_value_kind(s->second) != option_value_kind(current)) continue;
      changes.emplace_back(key, current);
    } else if (!shared_map(options, key, format).contains(key)) {
      // Reached when the store holds no value for the key in this format. A stored value that
      // apply_synced_options skipped is missing from the snapshot but present in the map, so the
      // file's value isn't taken over it.
      changes.emplace_back(key, current);
    }
  }
  return changes;
}

SyncedOptions collect_options(const OptionsFile& file, KeybindFormat format) {
  SyncedOptions out;
  for (const auto& [key, value] : option_map(file))
    if (is_synced_option(key)) store_option(out, key, format, value);
  return out;
}

}  // namespace varu::game::sync
